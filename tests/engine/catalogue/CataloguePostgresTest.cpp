/*
 * Checks the catalogue against real PostgreSQL servers and against sockets that only pretend to be
 * one. Most tests make a fresh database on a shared server, open it through a location that
 * carries a machine name, and compare what the catalogue reports with what direct SQL finds. They
 * cover machines sharing one database, databases that must be turned down, tables made by several
 * machines at once, and groups of inserts that commit or are lost whole. The test that kills its
 * server starts a private one, so that the shared server stays up for the rest.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/PgTestServer.h"

using namespace cataloguetest;
using testsupport::CPgTestDatabase;
using testsupport::CPgTestServer;

namespace {

const std::string kStamp = "2008-06-02 09-37-18";

// File paths in the order the unfiltered query returns them, so a comparison checks the order as
// well as the content.
std::vector<std::string> Paths(CCatalogue& catalogue) {
    std::vector<std::string> paths;
    for (const auto& row : QueryAll(catalogue, {})) paths.push_back(row.filePath);
    return paths;
}

}  // namespace

TEST(CataloguePostgres, MachinesSharingOneDatabaseSeeOnlyTheirOwnRowsFoldersAndRuns) {
    CPgTestDatabase db(CPgTestServer::Shared());
    ASSERT_EQ(db.Problem(), "");
    // Same database, different machine names: the name is all that tells the two catalogues apart.
    auto one = MustOpen(db.Location("ws-one"));
    auto two = MustOpen(db.Location("ws-two"));
    ASSERT_TRUE(one && two);
    // Both machines back up in the same second: their stamps must not merge into one set.
    ASSERT_TRUE(one->InsertBackupRow(MakeRow("a.doc", "DOC", kStamp)));
    ASSERT_TRUE(two->InsertBackupRow(MakeRow("b.doc", "DOC", kStamp)));
    ASSERT_TRUE(one->InsertSourceFolder("/home/one"));
    ASSERT_TRUE(two->InsertSourceFolder("/home/two"));
    ASSERT_TRUE(one->RecordRun(kStamp, ERunOrigin::Run));

    EXPECT_EQ(Paths(*one), std::vector<std::string>{"/src/a.doc"});
    EXPECT_EQ(Paths(*two), std::vector<std::string>{"/src/b.doc"});
    std::vector<std::string> restored;
    ASSERT_TRUE(two->ReadRestoreRows(
        "DOC", kStamp, [&](const std::string& from, const std::string&) { restored.push_back(from); }));
    EXPECT_EQ(restored, std::vector<std::string>{"/src/b.doc"});
    EXPECT_EQ(ReadAll(*two, &CCatalogue::ReadSourceFolders), std::vector<std::string>{"/home/two"});
    // An optional holding false means that the look-up worked and found nothing; a failed look-up
    // would hold no value and fail this check.
    EXPECT_EQ(two->SourceFolderExists("/home/one"), std::optional<bool>(false));
    std::vector<std::string> runs;
    // Only the first machine recorded a run, so the second must read none, even though it has a
    // row with the very same stamp.
    ASSERT_TRUE(two->ReadRunStamps(ERunOrigin::Run, [&](const std::string& s) { runs.push_back(s); }));
    EXPECT_TRUE(runs.empty());

    // Deletes and updates by ID reach only the machine's own rows; a delete of another machine's row
    // it can see says so instead of passing for done.
    const auto theirs = QueryAll(*one, {});
    // Guards theirs[0], whose ID the second machine uses below to reach for a row that is not its
    // own.
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(two->DeleteRow(theirs[0].id));
    EXPECT_NE(two->LastError().find("only that machine deletes it"), std::string::npos) << two->LastError();
    // Unlike DeleteRow, these two calls return true when the target belongs to another machine.
    // That nothing changed shows only in the first machine's own data, read again below.
    ASSERT_TRUE(two->UpdateBackupPath(theirs[0].id, "/elsewhere"));
    ASSERT_TRUE(two->DeleteSourceFolder("/home/one"));
    const auto kept = QueryAll(*one, {});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].backupPath, theirs[0].backupPath);
    EXPECT_EQ(ReadAll(*one, &CCatalogue::ReadSourceFolders), std::vector<std::string>{"/home/one"});
}

struct BadServerCase {
    // Also becomes the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters, digits or underscores.
    const char* what;
    const char* setup;     // SQL run in the fresh database first, or empty
    const char* create;    // CREATE DATABASE options, or empty for SQL_ASCII with C
    const char* connInfo;  // appended to the database's own; %s-free
    const char* expected;  // a piece of the error
};

// A login role with no rights in the database (role names are the cluster's: made once).
constexpr const char kBareRole[] =
    "DO $$ BEGIN CREATE ROLE ws_bare LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
    "REVOKE CREATE ON SCHEMA public FROM PUBLIC";

class CataloguePostgresBad : public ::testing::TestWithParam<BadServerCase> {};

// Each case gets its own database, prepared by its setup, and one attempt to open it. The open
// must return null with the expected piece of text in the error, and leave the number of relations
// in the public schema as it was.
TEST_P(CataloguePostgresBad, OpenFailsWithAClearReasonAndChangesNothing) {
    const BadServerCase& c = GetParam();
    CPgTestDatabase db(CPgTestServer::Shared(), c.create);
    ASSERT_EQ(db.Problem(), "");
    if (*c.setup) {
        ASSERT_TRUE(db.Exec(c.setup));
    }
    // Counted after the setup, so the case's own tables are included and any difference at the end
    // comes from the open. pg_class lists indexes and sequences as well as tables, so leftovers of
    // those kinds show up too.
    const std::string before =
        db.Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace");
    std::string error;
    const std::string location =
        MakeCatalogueLocation(kPostgresPrefix + db.ConnInfo() + c.connInfo, "ws-one", "");
    EXPECT_EQ(CCatalogue::Open(location, &error), nullptr);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(db.Value("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"), before);
}

// The cases with tables differ in small ways. "otherversion" and "reshaped" make the same four
// tables, but version 7 is turned down for its number, while version 1 passes that check and fails
// on the columns. "noselect" has the tables of "reshaped" but logs in as the bare role, so it
// already fails on reading the version table. "norights" has no tables at all and a role that may
// not create them. The extra connection settings start with a space because they are appended
// directly to the database's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CataloguePostgresBad,
    ::testing::Values(
        BadServerCase{"utf8", "", "ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'", "",
                      "SQL_ASCII with the C locale"},
        BadServerCase{"password", "", "", " password=secret", "~/.pgpass"},
        BadServerCase{"garbage", "", "", " nonsense", "catalogue server:"},
        BadServerCase{"unknownkey", "", "", " colour=blue", "colour"},
        BadServerCase{
            "otherversion",
            "CREATE TABLE TableMain(ID int); CREATE TABLE TablePath(x int); CREATE TABLE TableRuns(x int); "
            "CREATE TABLE TableCatalogue(Version TEXT); INSERT INTO TableCatalogue VALUES ('7')",
            "", "", "another version (7"},
        BadServerCase{
            "reshaped",
            "CREATE TABLE TableMain(ID int); CREATE TABLE TablePath(x int); CREATE TABLE TableRuns(x int); "
            "CREATE TABLE TableCatalogue(Version TEXT); INSERT INTO TableCatalogue VALUES ('1')",
            "", "", "not of the shape"},
        BadServerCase{"norights", kBareRole, "", " user=ws_bare", "cannot make them"},
        BadServerCase{
            "noselect",
            "CREATE TABLE TableMain(ID int); CREATE TABLE TablePath(x int); CREATE TABLE TableRuns(x int); "
            "CREATE TABLE TableCatalogue(Version TEXT); INSERT INTO TableCatalogue VALUES ('1');"
            "DO $$ BEGIN CREATE ROLE ws_bare LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$",
            "", " user=ws_bare", "permission denied for table tablecatalogue"}),
    [](const auto& param) { return std::string(param.param.what); });

TEST(CataloguePostgres, NoServerAtTheSocketFailsAtOnceWithTheReason) {
    // libpq takes a host that is an absolute path as the directory of the server's socket. This
    // directory is new and holds no socket, so there is nothing to connect to.
    testsupport::TempDir empty;
    std::string error;
    EXPECT_EQ(CCatalogue::Open(MakeCatalogueLocation(std::string(kPostgresPrefix) + "host=" + empty.path() +
                                                         " dbname=x connect_timeout=2",
                                                     "ws-one", ""),
                               &error),
              nullptr);
    EXPECT_NE(error.find("catalogue server:"), std::string::npos) << error;
}

TEST(CataloguePostgres, MachinesMakingTheTablesAtOnceAllGetOneCatalogue) {
    CPgTestDatabase db(CPgTestServer::Shared());
    ASSERT_EQ(db.Problem(), "");
    constexpr int kMachines = 6;
    // Counts the machines that both opened the catalogue and stored a row. It is atomic because
    // all the threads add to it, and it is checked only after they have been joined.
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMachines; ++i)
        threads.emplace_back([&, i] {
            std::string error;
            auto catalogue = CCatalogue::Open(db.Location("ws-" + std::to_string(i)), &error);
            if (catalogue && catalogue->InsertBackupRow(MakeRow("f", "DOC", kStamp))) ++opened;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), kMachines);
    // Each machine stored one row under its own name, so six distinct hosts in one table show that
    // no thread ended up with tables of its own.
    EXPECT_EQ(db.Value("SELECT count(DISTINCT Host) FROM TableMain"), std::to_string(kMachines));
}

TEST(CataloguePostgres, GroupsLargerThanOneStatementCommitWholeAndReadsInsideSeeThem) {
    CPgTestDatabase db(CPgTestServer::Shared());
    ASSERT_EQ(db.Problem(), "");
    auto catalogue = MustOpen(db.Location("ws-one"));
    ASSERT_NE(catalogue, nullptr);
    ASSERT_TRUE(catalogue->BeginGroup());
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(catalogue->InsertBackupRow(MakeRow("f" + std::to_string(i), "DOC", kStamp)));
    // Another connection sees none of the group before it commits; this one sees all of it.
    EXPECT_EQ(db.Value("SELECT count(*) FROM TableMain"), "0");
    // Reading in the middle of a group must return all 1200 rows, including those that had not yet
    // been sent to the server when the query was made.
    EXPECT_EQ(QueryAll(*catalogue, {}).size(), 1200u);
    // These rows come after the read and must still join the same group: 1200 + 10 gives the 1210
    // that the commit makes visible at once.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(catalogue->InsertBackupRow(MakeRow("g" + std::to_string(i), "DOC", kStamp)));
    ASSERT_TRUE(catalogue->CommitGroup()) << catalogue->LastError();
    EXPECT_EQ(db.Value("SELECT count(*) FROM TableMain"), "1210");
    // The order of recording is kept.
    const auto rows = QueryAll(*catalogue, {});
    // Stops the test before front() and back() could be called on an empty result.
    ASSERT_EQ(rows.size(), 1210u);
    EXPECT_EQ(rows.front().filePath, "/src/f0");
    EXPECT_EQ(rows.back().filePath, "/src/g9");
}

TEST(CataloguePostgres, ServerKilledMidGroupLosesOnlyTheGroupAndLaterCallsFailAtOnce) {
    // A server of its own, because it is killed below and the shared one serves the other tests.
    CPgTestServer server = CPgTestServer::Private();
    ASSERT_EQ(server.Problem(), "");
    CPgTestDatabase db(server);
    ASSERT_EQ(db.Problem(), "");
    auto catalogue = MustOpen(db.Location("ws-one"));
    ASSERT_NE(catalogue, nullptr);
    // Stored outside any group, so it is committed at once and must survive the crash.
    ASSERT_TRUE(catalogue->InsertBackupRow(MakeRow("before", "DOC", kStamp)));
    ASSERT_TRUE(catalogue->BeginGroup());
    // The count checked next is 701: these 700 rows and the one stored before the group.
    for (int i = 0; i < 700; ++i)
        ASSERT_TRUE(catalogue->InsertBackupRow(MakeRow("g" + std::to_string(i), "DOC", kStamp)));
    // The first block is sent inside the group's transaction, then the server dies.
    EXPECT_EQ(QueryAll(*catalogue, {}).size(), 701u);
    ASSERT_TRUE(server.Kill());
    EXPECT_FALSE(catalogue->CommitGroup());
    // rfind with position 0 can match only at the very start, so this checks that the message
    // begins with the text.
    EXPECT_EQ(catalogue->LastError().rfind("Catalogue server unreachable: ", 0), 0u)
        << catalogue->LastError();
    // The server is still down here. A call outside a group and the start of a new group must both
    // report failure.
    EXPECT_FALSE(catalogue->InsertBackupRow(MakeRow("after", "DOC", kStamp)));
    EXPECT_FALSE(catalogue->BeginGroup());

    // A new connection after the restart finds only the row from before the group, so none of the
    // 700 rows came through.
    ASSERT_TRUE(server.Restart());
    auto again = MustOpen(db.Location("ws-one"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Paths(*again), std::vector<std::string>{"/src/before"});
}

namespace {

// A listener on the socket a PostgreSQL server would use that answers wrongly or not at all.
class CFakeServer {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns. The thread serves a single client. If the setup failed, accept fails as
    // well and the thread ends; ok() tells the test.
    explicit CFakeServer(std::string reply) : m_reply(std::move(reply)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name libpq looks for in a socket directory when the port is the default 5432.
        const std::string path = m_dir / ".s.PGSQL.5432";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 4) == 0;
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            char buffer[512];
            // Waits for the client's first bytes, so the reply comes as an answer to its startup
            // message. What was sent does not matter.
            [[maybe_unused]] const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (!m_reply.empty()) {
                [[maybe_unused]] const ssize_t sent = ::write(client, m_reply.data(), m_reply.size());
                ::close(client);
                return;
            }
            // Closing the socket here would tell the client at once that the server is gone, and
            // the timeout would never be tested.
            m_held = client;  // silent: the connection stays open until the test ends
        });
    }
    // Shutting the listener down wakes an accept that is still waiting, since the join would
    // otherwise never return. m_held is read only after the join, because the thread writes it
    // without a lock, and the listener is closed last, when nobody uses it any more.
    ~CFakeServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_held >= 0) ::close(m_held);
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    const std::string& dir() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
    std::string m_reply;
    int m_fd = -1;
    int m_held = -1;
    bool m_ok = false;
    std::thread m_thread;
};

}  // namespace

TEST(CataloguePostgres, AServerThatIsNotPostgresqlOrNeverAnswersFailsTheOpenInsteadOfHanging) {
    // Each pair is the server's reply and a piece of the expected error. The empty reply selects
    // the silent server, where only connect_timeout=2 in the location brings the open to an end.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "catalogue server: "},
        {"", "timeout"},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(*reply ? "answers garbage" : "never answers");
        CFakeServer fake(reply);
        // Without a working listener the open would fail for another reason, and the first case
        // could pass without testing anything.
        ASSERT_TRUE(fake.ok());
        std::string error;
        EXPECT_EQ(CCatalogue::Open(MakeCatalogueLocation(std::string(kPostgresPrefix) + "host=" + fake.dir() +
                                                             " dbname=x connect_timeout=2",
                                                         "ws-one", ""),
                                   &error),
                  nullptr);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}
