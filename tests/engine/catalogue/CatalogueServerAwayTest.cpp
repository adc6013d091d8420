#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "companion/HeadlessSettings.h"
#include "engine/catalogue/Catalogue.h"
#include "engine/run/BackupRun.h"
#include "engine/run/RunLock.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;
using testsupport::CPgTestDatabase;
using testsupport::CPgTestServer;

namespace {

constexpr int kFiles = 300;

CBackupRunSummary RunOnce(runtest::CScriptedHost& host, const std::string& location,
                          testsupport::FixedClock& clock) {
    EXPECT_TRUE(TakeRunLock());
    CBackupRunOptions options;
    options.cataloguePath = location;
    options.clock = &clock;
    return BackupThreadProc(host, options);
}

}  // namespace

// The server dies after the first copy has its row: the run still copies every file, ends not
// complete, and the next run (the server back) records every copy from the manifest, once.
TEST(CatalogueServerAway, ServerKilledMidRunLosesNoRowAndTheNextRunRecordsEveryCopyOnce) {
    testsupport::ScopedTimeZone tz{"UTC"};
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    const std::string location = db.Location("ws-one");

    testsupport::TempDir tmp;
    const std::string src = tmp / "src";
    const std::string backup = tmp / "backup";
    testsupport::MakeDirs(backup);
    testsupport::MakeDirs(src);
    for (int i = 0; i < kFiles; ++i)
        testsupport::WriteFile(src + "/f" + std::to_string(i) + ".doc", "x" + std::to_string(i));

    runtest::CScriptedHost host;
    host.backupFolder = backup;
    host.rows = {src};
    host.entries = {{"Word documents (*.doc)", true}};
    std::atomic<bool> killed{false};
    host.onLog = [&](const std::string& line) {
        if (!killed && line.find(" Copy OK") != std::string::npos) {
            killed = true;
            server.Kill();
        }
    };
    testsupport::FixedClock clock;
    const CBackupRunSummary first = RunOnce(host, location, clock);
    ASSERT_TRUE(killed);
    EXPECT_FALSE(first.Complete());
    EXPECT_GT(first.unrecorded, 0);
    EXPECT_EQ(first.copied + first.unrecorded, kFiles);

    ASSERT_TRUE(server.Restart());
    host.Reset(backup, {src}, {{"Word documents (*.doc)", true}});
    clock.Set(clock.Now() + 3600);
    const CBackupRunSummary second = RunOnce(host, location, clock);
    EXPECT_EQ(second.recovered, first.unrecorded);

    auto catalogue = MustOpen(location);
    ASSERT_NE(catalogue, nullptr);
    std::vector<std::string> firstSet;
    ASSERT_TRUE(catalogue->ReadBackupPaths("2008-06-02 07-37-18",
                                           [&](const std::string& p) { firstSet.push_back(p); }));
    std::sort(firstSet.begin(), firstSet.end());
    EXPECT_EQ(firstSet.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(std::adjacent_find(firstSet.begin(), firstSet.end()), firstSet.end()) << "a row recorded twice";
}

TEST(CatalogueServerAway, StatusSaysWhetherTheServerAnswers) {
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    const std::string location = db.Location("ws-one");
    const std::string answers = CatalogueStatusLine(location);
    EXPECT_EQ(answers, "Catalogue: postgresql:" + db.ConnInfo() + " (host ws-one), answers");
    ASSERT_TRUE(server.Kill());
    const std::string away = CatalogueStatusLine(location);
    EXPECT_EQ(away.rfind("Catalogue: postgresql:" + db.ConnInfo() + " (host ws-one), does not answer: ", 0),
              0u)
        << away;
    ASSERT_TRUE(server.Restart());
}
