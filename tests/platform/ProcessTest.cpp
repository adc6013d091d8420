/*
 * Starts real programs and checks how the result tells apart not started, exited with a status,
 * and killed on timeout. Files the programs need or write live in a temporary folder. The last
 * test instead splits the running binary's own path into folder and name.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(ProcessTest, ReturnsTheExitStatus) {
    for (int status : {0, 3}) {
        const ProcessResult r = RunProcess({"/bin/sh", "-c", "exit " + std::to_string(status)});
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.exited);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, status);
    }
    // Arguments arrive as given, one each, without a shell in between.
    TempDir dir;
    // The shell takes "sh" as $0, "a b;c" as $1 and the output path as $2; the text stays one
    // argument despite its space and semicolon.
    const ProcessResult r =
        RunProcess({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a b;c", dir / "out"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(ReadFile(dir / "out"), "a b;c");
}

TEST(ProcessTest, MissingOrUnrunnableExecutableIsNotStarted) {
    TempDir dir;
    WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    // "sh" alone would be found on PATH by a searching spawn; this one takes paths only.
    for (const std::string& path : {dir / "missing", dir / "not-executable", dir.path(), std::string("sh")}) {
        const ProcessResult r = RunProcess({path});
        EXPECT_FALSE(r.started) << path;
        EXPECT_FALSE(r.exited);
    }
    EXPECT_FALSE(RunProcess({}).started);
}

TEST(ProcessTest, TimeoutKillsAndReaps) {
    const ProcessResult r = RunProcess({"/bin/sleep", "30"}, 50);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited) << "ended by SIGKILL";

    const ProcessResult quick = RunProcess({"/bin/sh", "-c", "exit 5"}, 60000);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitStatus, 5);
}

TEST(ProcessTest, ExecutableDirectoryEndsInSlash) {
    const std::string path = ExecutablePath();
    const std::string folder = ExecutableDirectory();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the folder must be the binary's name, so renaming the test binary breaks the
    // next check.
    EXPECT_EQ(path.rfind(folder, 0), 0u);
    EXPECT_EQ(path.substr(folder.size()), "platform_tests");
}

}  // namespace
