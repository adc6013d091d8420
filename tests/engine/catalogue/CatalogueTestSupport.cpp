/*
 * Supplies the catalogue tests with sample rows, an opened catalogue, query results gathered into
 * vectors, and a location for either engine. The helpers report a failed call as a test failure
 * with the catalogue's own error text and still return, so callers must check for null or an
 * unexpected size themselves.
 */
#include "tests/engine/catalogue/CatalogueTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace cataloguetest {

// The same three arguments give the same paths, so a test can rebuild the expected row instead of
// keeping it.
CBackupRow MakeRow(const std::string& fileName, const std::string& fileType, const std::string& backupDate) {
    return CBackupRow{fileName,
                      fileName,
                      fileType,
                      "/src/" + fileName,
                      "/backup/" + backupDate + "/" + fileType + "/" + fileName,
                      backupDate,
                      "2008-05-30 17-02-44"};
}

std::unique_ptr<CCatalogue> MustOpen(const std::string& path) {
    std::string error;
    auto catalogue = CCatalogue::Open(path, &error);
    EXPECT_NE(catalogue, nullptr) << error;
    return catalogue;
}

std::vector<CQueryRow> QueryAll(CCatalogue& catalogue, const CQueryFilter& filter) {
    std::vector<CQueryRow> rows;
    EXPECT_TRUE(catalogue.Query(filter, [&](const CQueryRow& row) { rows.push_back(row); }))
        << catalogue.LastError();
    return rows;
}

// Takes the reader as a member pointer, so one helper serves the readers that hand over single
// strings.
std::vector<std::string> ReadAll(CCatalogue& catalogue,
                                 bool (CCatalogue::*read)(const std::function<void(const std::string&)>&)) {
    std::vector<std::string> values;
    EXPECT_TRUE((catalogue.*read)([&](const std::string& v) { values.push_back(v); }))
        << catalogue.LastError();
    return values;
}

void RawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    // The message stays null when the SQL succeeds, and sqlite3_free accepts null.
    sqlite3_free(message);
    sqlite3_close(db);
}

}  // namespace cataloguetest

namespace cataloguetest {

void CEngineTest::SetUp() {
    if (!IsPostgres()) return;
    m_database = std::make_unique<testsupport::CPgTestDatabase>(testsupport::CPgTestServer::Shared());
    ASSERT_EQ(m_database->Problem(), "");
}

// On the server engine this needs the database made in SetUp.
std::string CEngineTest::Location(const std::string& host) const {
    return IsPostgres() ? m_database->Location(host) : std::string(m_dir / "db.sqlite");
}

// The result becomes part of the test's name, where gtest allows only letters, digits and
// underscores.
std::string EngineName(const ::testing::TestParamInfo<EEngine>& info) {
    return info.param == EEngine::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace cataloguetest
