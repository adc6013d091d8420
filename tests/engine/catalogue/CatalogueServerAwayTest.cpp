/*
 * Runs backups, the status line and the source folder switches against a PostgreSQL server that is
 * killed and started again, and checks what is kept, said and made good later. Each test has a
 * private server, since killing the shared one would break tests that use it. The location string
 * ties the steps together: runs, folder lists and the final reading of rows all go through it. The
 * order matters: folders are stored while the server answers, then it is killed, and only after
 * the restart can the missing rows be recorded and counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/CompanionHost.h"
#include "companion/HeadlessSettings.h"
#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueAway.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/catalogue/SourceFolderList.h"
#include "engine/run/BackupRun.h"
#include "engine/run/RunLock.h"
#include "engine/run/RunTexts.h"
#include "platform/DirListing.h"
#include "platform/FileOps.h"
#include "settings/TypeEntries.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;
using testsupport::CPgTestDatabase;
using testsupport::CPgTestServer;

namespace {

// The mid-run test kills the server at the first copy logged, so plenty of files must still be
// waiting at that moment.
constexpr int kFiles = 300;

// Takes the run lock before the run and does not give it back itself. The options hold only a
// pointer to the clock, which must therefore outlive the call. The caller keeps the clock, so it
// can move the time on between two runs.
CBackupRunSummary RunOnce(IBackupHost& host, const std::string& location, testsupport::FixedClock& clock) {
    EXPECT_TRUE(TakeRunLock());
    CBackupRunOptions options;
    options.cataloguePath = location;
    options.clock = &clock;
    return BackupThreadProc(host, options);
}

// A run as the service makes it: the source folders read through the companion's host. The log's
// lines come back in `lines`.
CBackupRunSummary CompanionRunOnce(const std::string& backup, const std::string& location,
                                   testsupport::FixedClock& clock, std::vector<std::string>& lines) {
    // open_memstream allocates the buffer and brings pointer and size up to date only on a flush
    // or close. The text is therefore read after fclose, and the buffer has to be freed here.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&buffer, &size);
    CBackupRunSummary summary;
    {
        // The host writes to the log, so the inner scope ends its life before the log is closed.
        CCompanionHost host(backup, {"*.doc"}, location, log);
        summary = RunOnce(host, location, clock);
    }
    std::fclose(log);
    // Callers pass the same vector for a second run, and lines of the first would spoil the
    // counts.
    lines.clear();
    std::string text(buffer, size);
    std::free(buffer);
    // Only text that ends in a newline becomes a line: "a\nb\n" gives "a" and "b", and an
    // unfinished tail is left out.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return summary;
}

// Searching backwards from position 0 can match only at the very beginning, so a line with the
// text further in is not counted.
std::size_t LinesBeginning(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

}  // namespace

// The server is down before the run starts: the run copies every source folder it knew from the
// server's last answer, says once why no row is recorded, ends not complete, and the next run (the
// server back) notes the set as its own and records every copy from the manifest, once.
TEST(CatalogueServerAway, ServerDownAtTheStartCopiesEverythingAndTheNextRunRecordsEveryCopyOnce) {
    // The expected folder name holds a local time, 07-37-18, so the zone has to be fixed for the
    // test to pass on machines in other zones.
    testsupport::ScopedTimeZone tz{"UTC"};
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    testsupport::TempDir tmp;
    const std::string work = tmp / "work";
    const std::string src = tmp / "src";
    const std::string backup = tmp / "backup";
    testsupport::MakeDirs(work);
    testsupport::MakeDirs(backup);
    testsupport::MakeDirs(src);
    constexpr int kAwayFiles = 40;
    for (int i = 0; i < kAwayFiles; ++i)
        testsupport::WriteFile(src + "/f" + std::to_string(i) + ".doc", "x" + std::to_string(i));
    // The work folder goes into the location, and the folder list and the note of away runs are
    // later found from that location alone.
    const std::string location = MakeCatalogueLocation(kPostgresPrefix + db.ConnInfo(), "ws-one", work);
    // Has to come before the kill: the list used while the server is away can hold only what the
    // server has already answered.
    ASSERT_EQ(AddSourceFolder(location, src), EAddSourceFolder::Added);
    // A folder taken off the list while the server answered is not copied while it is away.
    const std::string dropped = tmp / "dropped";
    testsupport::MakeDirs(dropped);
    testsupport::WriteFile(dropped + "/gone.doc", "not wanted");
    ASSERT_EQ(AddSourceFolder(location, dropped), EAddSourceFolder::Added);
    ASSERT_EQ(RemoveSourceFolders(location, {dropped}), 1u);

    ASSERT_TRUE(server.Kill());
    // The window's list too comes from the copy while the server is away.
    std::vector<std::string> folders;
    // The read must succeed without a server, and the folder removed above must not come back.
    ASSERT_TRUE(ReadSourceFolderList(location, folders));
    EXPECT_EQ(folders, std::vector<std::string>{src});

    testsupport::FixedClock clock;
    std::vector<std::string> lines;
    const CBackupRunSummary first = CompanionRunOnce(backup, location, clock, lines);
    EXPECT_FALSE(first.Complete());
    EXPECT_TRUE(first.catalogueAway);
    // Copies without a row are counted as unrecorded and not as copied, so all 40 files appear in
    // the next figure and none in this one.
    EXPECT_EQ(first.copied, 0);
    EXPECT_EQ(first.unrecorded, kAwayFiles);
    EXPECT_EQ(LinesBeginning(lines, kServerUnreachable), 1u);
    const auto away = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind(kServerUnreachable, 0) == 0; });
    // The iterator is read in the next check, so a missing line has to stop the test here.
    ASSERT_NE(away, lines.end());
    EXPECT_NE(away->find(kRunRowsLater), std::string::npos) << *away;
    const std::string typeFolder = backup + "/2008-06-02 07-37-18/" + FileTypeOfPattern("*.doc");
    std::size_t copies = 0;
    // Looks at the disk itself, so the run's own figures are not the only evidence that the files
    // were copied.
    for (int i = 0; i < kAwayFiles; ++i)
        copies += IsFilePresent(typeFolder + "/f" + std::to_string(i) + ".doc") ? 1 : 0;
    EXPECT_EQ(copies, static_cast<std::size_t>(kAwayFiles));

    ASSERT_TRUE(server.Restart());
    // The clock stands still between calls. Without this step the second run would begin at the
    // same time as the first, and the two sets could not be told apart by their stamps.
    clock.Set(clock.Now() + 3600);
    const CBackupRunSummary second = CompanionRunOnce(backup, location, clock, lines);
    // The second run also copies for itself, but recovered counts only the 40 rows made good for
    // the first set.
    EXPECT_EQ(second.recovered, static_cast<std::uint64_t>(kAwayFiles));
    EXPECT_FALSE(second.catalogueAway);
    EXPECT_EQ(LinesBeginning(lines, kServerUnreachable), 0u);
    EXPECT_FALSE(PathExists(AwayRunsPath(location))) << "the note of runs made while away stays";

    auto catalogue = MustOpen(location);
    ASSERT_NE(catalogue, nullptr);
    std::vector<std::string> firstSet;
    ASSERT_TRUE(catalogue->ReadBackupPaths("2008-06-02 07-37-18",
                                           [&](const std::string& p) { firstSet.push_back(p); }));
    // adjacent_find sees only equal neighbours, so the paths must be sorted first. Forty paths
    // with no equal pair mean that each copy has one row.
    std::sort(firstSet.begin(), firstSet.end());
    EXPECT_EQ(firstSet.size(), static_cast<std::size_t>(kAwayFiles));
    EXPECT_EQ(std::adjacent_find(firstSet.begin(), firstSet.end()), firstSet.end()) << "a row recorded twice";
}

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
    // Called with each line the run logs. The flag is set before the kill, so later "Copy OK"
    // lines do not kill the server again.
    host.onLog = [&](const std::string& line) {
        if (!killed && line.find(" Copy OK") != std::string::npos) {
            killed = true;
            server.Kill();
        }
    };
    testsupport::FixedClock clock;
    const CBackupRunSummary first = RunOnce(host, location, clock);
    // If no copy was logged, the server was never killed and the checks below would prove nothing.
    ASSERT_TRUE(killed);
    EXPECT_FALSE(first.Complete());
    EXPECT_GT(first.unrecorded, 0);
    // How many rows get through before the loss is noticed depends on timing, so only the sum is
    // fixed: with 1 file recorded, 299 must be unrecorded.
    EXPECT_EQ(first.copied + first.unrecorded, kFiles);
    EXPECT_TRUE(first.catalogueAway);
    const std::vector<std::string> log = host.Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind(kServerUnreachable, 0) == 0 &&
                                       l.find(kRunRowsLater) != std::string::npos;
                            }),
              1)
        << "the server's loss is said once";

    ASSERT_TRUE(server.Restart());
    // The flag `killed` is still true, so even a log callback that is still set cannot kill the
    // restarted server.
    host.Reset(backup, {src}, {{"Word documents (*.doc)", true}});
    clock.Set(clock.Now() + 3600);
    const CBackupRunSummary second = RunOnce(host, location, clock);
    // Only the copies without a row are made good. Those recorded before the loss must not be
    // counted or recorded again.
    EXPECT_EQ(second.recovered, first.unrecorded);

    auto catalogue = MustOpen(location);
    ASSERT_NE(catalogue, nullptr);
    std::vector<std::string> firstSet;
    ASSERT_TRUE(catalogue->ReadBackupPaths("2008-06-02 07-37-18",
                                           [&](const std::string& p) { firstSet.push_back(p); }));
    std::sort(firstSet.begin(), firstSet.end());
    // The first stamp's 300 paths are the rows written before the loss plus those recovered by the
    // second run.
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
    // Only the beginning is compared, because the reason after the last colon is not fixed text.
    EXPECT_EQ(away.rfind("Catalogue: postgresql:" + db.ConnInfo() + " (host ws-one), does not answer: ", 0),
              0u)
        << away;
    ASSERT_TRUE(server.Restart());
}

// The source folder switches over a server catalogue: what -add-source stores, -list-sources shows and
// -remove-source removes. With the server gone, the list is this machine's copy and says so on
// standard error; a remove cannot be made and says why.
TEST(CatalogueServerAway, SourceFolderSwitchesReachTheServerAndSayWhenItIsAway) {
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    testsupport::TempDir app, work, source;
    CCompanionContext context;
    context.appDir = app.path() + "/";
    context.workDir = work.path() + "/";
    const std::string setting = "postgresql:" + db.ConnInfo();
    // The set-up switches print too, so their output is caught and dropped to keep it out of the
    // test's own.
    testing::internal::CaptureStdout();
    ASSERT_EQ(SetCatalogue(context, setting), 0);
    ASSERT_EQ(AddSourceFolderSwitch(context, source.path()), 0);
    testing::internal::GetCapturedStdout();

    struct Said {
        int status;
        std::string out, err;
    };
    // Calls one switch and returns its status with what it wrote to each stream. Both captures are
    // ended on each call, since gtest allows only one capture of a stream at a time.
    const auto run = [&](int (*switchFn)(const CCompanionContext&, const std::string&),
                         const std::string& arg) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = switchFn(context, arg);
        std::string out = testing::internal::GetCapturedStdout();
        return Said{status, out, testing::internal::GetCapturedStderr()};
    };
    // Gives the list switch the signature that `run` expects. The lambda captures nothing, so it
    // converts to a plain function pointer.
    const auto list = [](const CCompanionContext& c, const std::string&) { return ListSourceFolders(c); };

    const Said listed = run(list, "");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, source.path() + "\n");
    EXPECT_EQ(listed.err, "");

    ASSERT_TRUE(server.Kill());
    const Said away = run(list, "");
    EXPECT_EQ(away.status, 0) << away.err;
    // Standard output holds just the folders, as before the kill, so a script reading it sees no
    // difference. The warning goes to the other stream.
    EXPECT_EQ(away.out, source.path() + "\n");
    EXPECT_EQ(away.err.rfind(std::string("ArkelleService: ") + kServerUnreachable, 0), 0u) << away.err;
    EXPECT_NE(away.err.find("these are the source folders it last gave this machine"), std::string::npos);
    // The first newline is also the last character, so the warning is a single line.
    EXPECT_EQ(away.err.find('\n'), away.err.size() - 1) << "one line, without the location's parts";

    const Said notRemoved = run(RemoveSourceFolderSwitch, source.path());
    EXPECT_EQ(notRemoved.status, 1);
    EXPECT_NE(notRemoved.err.find(kServerUnreachable), std::string::npos) << notRemoved.err;
    ASSERT_TRUE(server.Restart());

    // The same call that failed while the server was away now goes through, and the list is empty
    // afterwards.
    const Said removed = run(RemoveSourceFolderSwitch, source.path());
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(run(list, "").out, "");
}
