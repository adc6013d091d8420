/*
 * Checks the systemd user unit built for the service: its exact text, the escaping of paths, the
 * refusal of paths that cannot be written, and the folder it belongs in. Most tests compare
 * returned strings and touch no files. The folder test changes the process environment through a
 * scope guard that puts the old values back. The last test joins the pieces by writing a built
 * unit beside a copied executable and handing it to systemd-analyze.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "companion/UnitFile.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CompanionUnitFile, NamesTheExecutableItsFolderAndTheServiceKind) {
    std::string error;
    std::optional<std::string> text =
        BuildUnitFileText("/opt/quillarc/ArkelleService", "/opt/quillarc/", &error);
    ASSERT_TRUE(text) << error;
    // Compared whole, so an added, lost or reordered line fails. The folder goes in with a
    // trailing slash and comes out without it.
    EXPECT_EQ(*text,
              "[Unit]\n"
              "Description=Quillarc Backup scheduled backups\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/quillarc/ArkelleService\n"
              "WorkingDirectory=/opt/quillarc\n"
              "Restart=on-failure\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
}

TEST(CompanionUnitFile, QuotesAndEscapesWhatTheManagerWouldReadOtherwise) {
    std::string error;
    std::optional<std::string> text =
        BuildUnitFileText("/home/a b/100%/Arkelle\"Service", "/home/a b/100%/", &error);
    ASSERT_TRUE(text) << error;
    // The blank and the quote force quotes around the executable: the inner quote gets a backslash
    // and 100% becomes 100%%.
    EXPECT_NE(text->find("ExecStart=\"/home/a b/100%%/Arkelle\\\"Service\"\n"), std::string::npos) << *text;
    // The folder follows other rules: its % is doubled too, but its blank stays unquoted.
    EXPECT_NE(text->find("WorkingDirectory=/home/a b/100%%\n"), std::string::npos) << *text;
}

TEST(CompanionUnitFile, RefusesPathsThatCannotBeWrittenIntoAUnit) {
    struct Case {
        const char* executable;
        const char* folder;
    };
    // Each row breaks one rule: a relative or empty executable, a relative folder, a line break,
    // or a folder ending in a backslash or a blank.
    const Case cases[] = {
        {"relative/ArkelleService", "/opt/"},
        {"", "/opt/"},
        {"/opt/ArkelleService", "opt/"},
        {"/opt/line\nbreak/ArkelleService", "/opt/line\nbreak/"},
        {"/opt/ArkelleService", "/opt/ends-in-backslash\\"},
        {"/opt/ArkelleService", "/opt/ends-in-blank "},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(BuildUnitFileText(c.executable, c.folder, &error)) << c.executable << " | " << c.folder;
        // A refusal must also give its reason, as the callers above print error when no text comes
        // back.
        EXPECT_FALSE(error.empty());
    }
}

TEST(CompanionUnitFile, ExecPathQuotedOnlyWhenNeeded) {
    struct Case {
        const char* path;
        const char* quoted;
    };
    // A % is doubled but needs no quotes by itself, so /a%b/x becomes /a%%b/x. A blank, backslash,
    // tab, semicolon or apostrophe brings the quotes, and inside them a backslash is doubled and a
    // tab is written as \x09.
    const Case cases[] = {
        {"/usr/bin/ArkelleService", "/usr/bin/ArkelleService"},
        {"/a%b/x", "/a%%b/x"},
        {"/My Apps/x", "\"/My Apps/x\""},
        {"/back\\slash/x", "\"/back\\\\slash/x\""},
        {"/tab\there/x", "\"/tab\\x09here/x\""},
        {"/semi;colon/x", "\"/semi;colon/x\""},
        {"/it's/x", "\"/it's/x\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteExecPath(c.path), c.quoted) << c.path;
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so it must outlive the guard; the string literals used
    // here do.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        // Copied, because the setenv or unsetenv below may invalidate what getenv returned.
        if (old) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // m_had tells a variable that was unset from one that was set but empty; m_old is empty in
        // both cases.
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST(CompanionUnitFile, UserUnitFolderFollowsXdgConfigHomeThenHome) {
    {
        // Each block ends its guards before the next one starts, so no case sees another's values.
        ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(UserUnitFolder(), "/tmp/cfg/systemd/user/");
    }
    {
        // A relative XDG_CONFIG_HOME is to be ignored.
        ScopedEnv config("XDG_CONFIG_HOME", "relative");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(UserUnitFolder(), "/home/u/.config/systemd/user/");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        // With neither variable there is no folder to name, and the result is empty rather than a
        // path starting at the root.
        EXPECT_EQ(UserUnitFolder(), "");
    }
}

// The unit as the service manager reads it: systemd-analyze finds nothing to say about it, for the
// built executable in a plain folder and in one whose name needs quoting and escaping.
TEST(CompanionUnitFile, PassesTheServiceManagersOwnCheck) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "run");
    // Open to the owner alone, as the XDG rules ask of a runtime folder.
    chmod((dir / "run").c_str(), 0700);
    for (const std::string folder : {"app", "my app 100%"}) {
        SCOPED_TRACE(folder);
        const std::string app = dir / folder;
        testsupport::MakeDirs(app);
        // The unit must point at a real executable, since verify also complains about an ExecStart
        // command it cannot find.
        std::filesystem::copy_file(testsupport::AppDir() + "/ArkelleService", app + "/ArkelleService");
        std::string error;
        const std::optional<std::string> text = BuildUnitFileText(app + "/ArkelleService", app + "/", &error);
        ASSERT_TRUE(text) << error;
        testsupport::MakeDirs(dir / "units");
        testsupport::WriteFile(dir / "units/Arkelle.service", *text);

        // A user manager's view, in folders of the test's own.
        const std::string command = "HOME='" + dir.path() + "' XDG_RUNTIME_DIR='" + (dir / "run") + "' " +
                                    analyze + " --user verify '" + (dir / "units/Arkelle.service") + "' 2>&1";
        // popen reads standard output only; the 2>&1 in the command brings the complaints along.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        // Checked apart from the exit status, because a warning can be printed while the status is
        // still 0.
        EXPECT_EQ(output, "") << *text;
    }
}

}  // namespace
