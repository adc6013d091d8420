#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/PgTestServer.h"

using namespace cataloguetest;
using testsupport::CPgTestDatabase;
using testsupport::CPgTestServer;

namespace {

const std::string kStamp = "2008-06-02 09-37-18";

int RunSetup(const CPgTestDatabase& db, const std::string& workstations) {
    const std::string command = std::string("'") + QUILLARC_SERVER_SETUP_SCRIPT + "' '" + db.ConnInfo() +
                                "' " + workstations + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

}  // namespace

TEST(CatalogueServerSetup, EachWorkstationRoleReadsAndDeletesOnlyItsOwnRowsAndTheAdministratorReadsAll) {
    CPgTestDatabase db(CPgTestServer::Shared());
    ASSERT_EQ(db.Problem(), "");
    // Role names are cluster-wide: each run of the test has its own.
    const std::string a = "ws-a-" + db.Name();
    const std::string b = "ws-b-" + db.Name();
    ASSERT_EQ(RunSetup(db, "'" + a + "' '" + b + "'"), 0);
    // Run again, as an administrator adding a workstation later would: nothing breaks.
    ASSERT_EQ(RunSetup(db, "'" + a + "' '" + b + "'"), 0);

    auto ownA = MustOpen(db.Location(a, a));
    ASSERT_NE(ownA, nullptr);
    ASSERT_TRUE(ownA->InsertBackupRow(MakeRow("contract.doc", "DOC", kStamp)));
    ASSERT_TRUE(ownA->InsertSourceFolder("/home/a"));
    const auto rowsOfA = QueryAll(*ownA, {});
    ASSERT_EQ(rowsOfA.size(), 1u);

    // B's role claiming A's host name: the database still shows and changes nothing of A's.
    auto pretender = MustOpen(db.Location(a, b));
    ASSERT_NE(pretender, nullptr);
    EXPECT_TRUE(QueryAll(*pretender, {}).empty());
    EXPECT_TRUE(ReadAll(*pretender, &CCatalogue::ReadSourceFolders).empty());
    EXPECT_TRUE(pretender->DeleteRow(rowsOfA[0].id));
    EXPECT_TRUE(pretender->DeleteSourceFolder("/home/a"));
    EXPECT_FALSE(pretender->InsertBackupRow(MakeRow("planted.doc", "DOC", kStamp)));
    EXPECT_NE(pretender->LastError().find("row-level security"), std::string::npos) << pretender->LastError();
    EXPECT_EQ(db.Value("SELECT count(*) FROM TableMain"), "1");
    EXPECT_EQ(db.Value("SELECT count(*) FROM TablePath"), "1");
    EXPECT_EQ(db.Value("SELECT count(*) FROM TableMain", b), "0");

    // B under its own name works on its own rows.
    auto ownB = MustOpen(db.Location(b, b));
    ASSERT_NE(ownB, nullptr);
    ASSERT_TRUE(ownB->InsertBackupRow(MakeRow("b.doc", "DOC", kStamp)));
    EXPECT_EQ(QueryAll(*ownB, {}).size(), 1u);

    // Someone given the administrator's role reads every machine's rows.
    const std::string boss = "boss-" + db.Name();
    ASSERT_TRUE(db.Exec("CREATE ROLE \"" + boss + "\" LOGIN IN ROLE quillarc_admin"));
    EXPECT_EQ(db.Value("SELECT count(DISTINCT Host) FROM TableMain", boss), "2");
    EXPECT_NE(db.Value("DELETE FROM TableMain RETURNING 1", boss).find("permission denied"),
              std::string::npos);
    // The restore window's query over every machine: the administrator gets both, each with its
    // machine; a workstation asking for every machine still gets only its own.
    CQueryFilter every;
    every.everyMachine = true;
    auto admin = MustOpen(db.Location(boss, boss));
    ASSERT_NE(admin, nullptr);
    std::vector<std::string> hosts;
    for (const CQueryRow& row : QueryAll(*admin, every)) hosts.push_back(row.host);
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(QueryAll(*admin, {}).empty()) << "by default a machine's own rows only";
    // A colleague's row the administrator sees is not deleted, and the delete says so.
    const std::vector<CQueryRow> all = QueryAll(*admin, every);
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(admin->DeleteRow(all[0].id));
    EXPECT_EQ(QueryAll(*admin, every).size(), all.size());
    const auto seenByB = QueryAll(*ownB, every);
    ASSERT_EQ(seenByB.size(), 1u);
    EXPECT_EQ(seenByB[0].host, b);
    for (const std::string& role : {a, b, boss})
        db.Exec("DROP OWNED BY \"" + role + "\"; DROP ROLE \"" + role + "\"");
}

TEST(CatalogueServerSetup, DatabaseNotInSqlAsciiWithTheCLocaleIsRefusedUntouched) {
    CPgTestDatabase db(CPgTestServer::Shared(), "ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    ASSERT_EQ(db.Problem(), "");
    EXPECT_EQ(RunSetup(db, "ws-never") >> 8, 1);
    EXPECT_EQ(db.Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"), "0");
    EXPECT_EQ(db.Value("SELECT count(*) FROM pg_roles WHERE rolname = 'ws-never'"), "0");
}
