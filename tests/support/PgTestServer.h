#pragma once

#include <string>

namespace testsupport {

// A throwaway PostgreSQL cluster for the tests (tests/support/pg-test-server): owned by the user
// nobody, reached only through a Unix socket in its folder, superuser quillarc_test with trust.
class CPgTestServer {
public:
    // The cluster the test binaries share (ctest starts it before them and stops it after them);
    // started here when it does not run, and then stopped when this process ends.
    static CPgTestServer& Shared();
    // A cluster of the caller's own in a new folder, for tests that kill and restart it.
    static CPgTestServer Private();
    ~CPgTestServer();
    CPgTestServer(CPgTestServer&& other) noexcept;
    CPgTestServer(const CPgTestServer&) = delete;
    CPgTestServer& operator=(const CPgTestServer&) = delete;

    // Empty when the cluster runs, else why it does not.
    const std::string& Problem() const { return m_problem; }
    const std::string& SocketDir() const { return m_dir; }
    // A connection string as the superuser to the database `db`.
    std::string ConnInfo(const std::string& db, const std::string& user = "quillarc_test") const;
    // Runs `sql` as the superuser in `db`; false with the server's message in *error.
    bool Exec(const std::string& db, const std::string& sql, std::string* error = nullptr) const;
    // The first cell of the first row of `sql`, or "<error: ...>".
    std::string Value(const std::string& db, const std::string& sql,
                      const std::string& user = "quillarc_test") const;
    // Stops the server at once as a crash would, and starts it again on the same data.
    bool Kill() const;
    bool Restart() const;

private:
    CPgTestServer(std::string dir, bool stopAtEnd);
    std::string m_dir;
    bool m_stopAtEnd = false;
    std::string m_problem;
};

// A new, empty database in SQL_ASCII with the C locale on `server`, dropped at the end.
class CPgTestDatabase {
public:
    explicit CPgTestDatabase(const CPgTestServer& server, const std::string& options = "");
    ~CPgTestDatabase();
    CPgTestDatabase(const CPgTestDatabase&) = delete;
    CPgTestDatabase& operator=(const CPgTestDatabase&) = delete;

    const std::string& Name() const { return m_name; }
    const std::string& Problem() const { return m_problem; }
    std::string ConnInfo(const std::string& user = "quillarc_test") const {
        return m_server.ConnInfo(m_name, user);
    }
    // What CCatalogue::Open takes for this database with the machine name `host`.
    std::string Location(const std::string& host, const std::string& user = "quillarc_test") const;
    bool Exec(const std::string& sql, std::string* error = nullptr) const {
        return m_server.Exec(m_name, sql, error);
    }
    std::string Value(const std::string& sql, const std::string& user = "quillarc_test") const {
        return m_server.Value(m_name, sql, user);
    }

private:
    const CPgTestServer& m_server;
    std::string m_name;
    std::string m_problem;
};

}  // namespace testsupport
