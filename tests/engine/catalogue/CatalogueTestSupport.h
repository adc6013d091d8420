#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"

namespace cataloguetest {

// A copy's row whose paths are derived from its name, type and stamp.
CBackupRow MakeRow(const std::string& fileName, const std::string& fileType, const std::string& backupDate);

// Opens the catalogue or fails the current test with the reason.
std::unique_ptr<CCatalogue> MustOpen(const std::string& path);

std::vector<CQueryRow> QueryAll(CCatalogue& catalogue, const CQueryFilter& filter);
std::vector<std::string> ReadAll(CCatalogue& catalogue,
                                 bool (CCatalogue::*read)(const std::function<void(const std::string&)>&));

// Runs raw SQL on a file with the engine directly, outside the catalogue class.
void RawExec(const std::string& path, const std::string& sql);

}  // namespace cataloguetest

#include <gtest/gtest.h>

#include "tests/support/PgTestServer.h"
#include "tests/support/TestSupport.h"

namespace cataloguetest {

enum class EEngine { Sqlite, Postgres };

// A test that runs once on each engine. Location() names the test's own catalogue: a file in a
// temporary folder, or a new database on the shared test server. A server that cannot be started
// fails the test: the machine is meant to have one.
class CEngineTest : public ::testing::TestWithParam<EEngine> {
protected:
    void SetUp() override;
    // The catalogue as machine `host` opens it (the host matters to the server only).
    std::string Location(const std::string& host = "ws-one") const;
    bool IsPostgres() const { return GetParam() == EEngine::Postgres; }

    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::CPgTestDatabase> m_database;
};

std::string EngineName(const ::testing::TestParamInfo<EEngine>& info);

}  // namespace cataloguetest

#define INSTANTIATE_ON_BOTH_ENGINES(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Engines, suite, ::testing::Values(cataloguetest::EEngine::Sqlite, cataloguetest::EEngine::Postgres), \
        cataloguetest::EngineName)
