// The progress lines of -backup-now, -verify and -restore: shown when standard error is a terminal, and
// never written into a log or the journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "companion/CompanionRun.h"
#include "companion/ManifestCommands.h"
#include "companion/RestoreCommand.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/companion/JournalCapture.h"
#include "tests/support/TestSupport.h"

namespace {

// Fixture that runs each command twice: once with a pseudo-terminal as standard error, and once
// under a journal capture.
class TerminalProgressTest : public companiontest::DaemonInProcess {
protected:
    void SetUp() override {
        DaemonInProcess::SetUp();
        m_context.clock = &m_fixed;
        testsupport::MakeDirs(m_dir / "to");
    }
    // What `work` wrote to standard error while that was a terminal.
    static std::string OnTerminal(const std::function<void()>& work) {
        // If no pty can be opened, work never runs, and the returned text fails the caller's
        // search while naming the cause.
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pty";
        // Flushed on both sides of the swap, so earlier text stays out of the terminal and work's
        // own output does not end up on the restored descriptor.
        std::fflush(stderr);
        const int saved = ::dup(2);
        ::dup2(slave, 2);
        work();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(slave);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        std::string out;
        char buffer[4096];
        // Read only after work has returned, so its output must fit the pty's buffer. With the
        // slave closed and the master non-blocking, the read ends the loop with 0 or an error
        // instead of waiting for more.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(master);
        return out;
    }

public:
    // Public because the test's table takes member pointers through this class's name, which C++
    // refuses for protected members.
    void BackUp() { RunStoredBackup(m_context, nullptr); }
    // Every run goes to the same folder, so the second one meets the first one's files and needs
    // --overwrite.
    void Restore() { RunRestoreCommand(m_context, {"--to", m_dir / "to", "--overwrite"}); }
    void Verify() { RunVerify(m_context, "", nullptr); }

protected:
    testsupport::FixedClock m_fixed;
};

TEST_F(TerminalProgressTest, AProgressLineOnATerminalAndNoneInTheJournal) {
    // Backup comes first because restore and verify need a set to work on.
    const struct {
        const char* what;
        void (TerminalProgressTest::*run)();
        const char* progress;
    } cases[] = {
        {"backup", &TerminalProgressTest::BackUp, "of 2 files, 0.0 of 0.0 MB"},
        {"restore", &TerminalProgressTest::Restore, "Restored 2 of 2 files, 0 MB (100%)"},
        {"verify", &TerminalProgressTest::Verify, "Verified: 100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = OnTerminal([&] { (this->*c.run)(); });
        EXPECT_NE(shown.find(c.progress), std::string::npos) << shown;
        companiontest::CJournalCapture capture(m_dir / "journal");
        (this->*c.run)();
        for (const std::string& line : capture.Stop()) {
            // These fragments cover the three progress texts: the restore line, for example, holds
            // both " of 2 files," and "%)".
            EXPECT_EQ(line.find(" of 2 files,"), std::string::npos) << line;
            EXPECT_EQ(line.find("%)"), std::string::npos) << line;
            EXPECT_EQ(line.find("Verified: "), std::string::npos) << line;
        }
    }
}

}  // namespace
