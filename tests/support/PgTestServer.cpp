/*
 * Runs a PostgreSQL cluster for tests through a shell script and talks to it with libpq. A server
 * object starts its cluster on construction, keeps any failure as text in Problem() and stops the
 * cluster at the end only if it is the one responsible. Exec and Value open a new connection for
 * each call, so session state does not carry over between them. A database object builds on a
 * server, which must outlive it.
 */
#include "tests/support/PgTestServer.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/catalogue/CatalogueLocation.h"

namespace testsupport {

namespace {

// Sets `problem` only on failure. The status in it is the raw one from system(): on Linux a script
// that exits with 1 shows as 256. The quotes let the paths contain spaces, but not a single quote.
bool RunScript(const std::string& action, const std::string& dir, std::string& problem) {
    const std::string command = std::string("'") + QUILLARC_PG_TEST_SCRIPT + "' " + action + " '" + dir + "'";
    const int rc = std::system(command.c_str());
    if (rc == 0) return true;
    problem = "cannot " + action + " the test PostgreSQL server in " + dir + " (" + command + ": status " +
              std::to_string(rc) + ")";
    return false;
}

// libpq hands out a connection object even when connecting failed, and that too needs PQfinish;
// the unique_ptr covers each return path.
struct CConnFree {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};

}  // namespace

CPgTestServer::CPgTestServer(std::string dir, bool stopAtEnd)
    : m_dir(std::move(dir)), m_stopAtEnd(stopAtEnd) {
    RunScript("start", m_dir, m_problem);
}

CPgTestServer::CPgTestServer(CPgTestServer&& other) noexcept
    : m_dir(std::move(other.m_dir)), m_stopAtEnd(other.m_stopAtEnd), m_problem(std::move(other.m_problem)) {
    // Only one of the two objects may stop the cluster, so the moved-from one gives up that duty.
    other.m_stopAtEnd = false;
}

CPgTestServer::~CPgTestServer() {
    std::string ignored;
    if (m_stopAtEnd) RunScript("stop", m_dir, ignored);
}

CPgTestServer& CPgTestServer::Shared() {
    // Started by the ctest fixture when it runs already: this process leaves it running then.
    static CPgTestServer server = [] {
        const std::string dir = QUILLARC_PG_TEST_DIR;
        // Looks for the server's socket, whose name ends in the port. This must happen before the
        // constructor, which runs the start action in either case; the answer only decides who
        // stops the cluster.
        const bool running = ::access((dir + "/.s.PGSQL.5432").c_str(), F_OK) == 0;
        return CPgTestServer(dir, !running);
    }();
    return server;
}

CPgTestServer CPgTestServer::Private() {
    static std::atomic<int> counter{0};
    // The process id keeps test processes apart, the counter the clusters within one process.
    return CPgTestServer(
        "/tmp/quillarc-pg-own-" + std::to_string(::getpid()) + "-" + std::to_string(counter++), true);
}

std::string CPgTestServer::ConnInfo(const std::string& db, const std::string& user) const {
    // libpq takes a host that begins with a slash as the folder of a Unix socket. The values are
    // not quoted, so they must not contain spaces.
    return "host=" + m_dir + " dbname=" + db + " user=" + user;
}

bool CPgTestServer::Exec(const std::string& db, const std::string& sql, std::string* error) const {
    std::unique_ptr<PGconn, CConnFree> conn(PQconnectdb(ConnInfo(db).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        if (error) *error = PQerrorMessage(conn.get());
        return false;
    }
    // For several statements in one string PQexec returns the last result, and `ok` judges that
    // one.
    PGresult* result = PQexec(conn.get(), sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && error) *error = PQresultErrorMessage(result);
    PQclear(result);
    return ok;
}

// An empty string can mean no rows, a NULL or an empty value; failures come back as text too, so a
// comparison in a test shows the server's message.
std::string CPgTestServer::Value(const std::string& db, const std::string& sql,
                                 const std::string& user) const {
    std::unique_ptr<PGconn, CConnFree> conn(PQconnectdb(ConnInfo(db, user).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return std::string("<error: ") + PQerrorMessage(conn.get()) + ">";
    PGresult* result = PQexec(conn.get(), sql.c_str());
    std::string value;
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        value = std::string("<error: ") + PQresultErrorMessage(result) + ">";
    else if (PQntuples(result) > 0)
        value.assign(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
    PQclear(result);
    return value;
}

bool CPgTestServer::Kill() const {
    std::string ignored;
    return RunScript("kill", m_dir, ignored);
}

bool CPgTestServer::Restart() const {
    std::string ignored;
    return RunScript("restart", m_dir, ignored);
}

CPgTestDatabase::CPgTestDatabase(const CPgTestServer& server, const std::string& options) : m_server(server) {
    if (!server.Problem().empty()) {
        // With a problem set, the destructor drops nothing.
        m_problem = server.Problem();
        return;
    }
    static std::atomic<int> counter{0};
    // The leading letter is needed because an unquoted SQL name cannot begin with a digit: process
    // 1234 gets t1234_0, then t1234_1.
    m_name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // template0 is the template that allows another encoding and locale than its own. `options`
    // replaces the whole default clause, so encoding and locale must be given there if they
    // matter.
    const std::string sql =
        "CREATE DATABASE " + m_name +
        (options.empty() ? " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'"
                         : " TEMPLATE template0 " + options);
    if (!server.Exec("postgres", sql, &m_problem))
        m_problem = "cannot create the test database: " + m_problem;
}

CPgTestDatabase::~CPgTestDatabase() {
    // Sent through the postgres database, as a session cannot drop the one it is connected to.
    // FORCE ends sessions a test left open, which would otherwise make the drop fail.
    if (m_problem.empty()) m_server.Exec("postgres", "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
}

std::string CPgTestDatabase::Location(const std::string& host, const std::string& user) const {
    return MakeCatalogueLocation(kPostgresPrefix + ConnInfo(user), host, "");
}

}  // namespace testsupport
