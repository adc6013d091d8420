// Two runs of the same second share one set folder and its manifest: the second run's copies take
// numbered names beside the first run's, and each copy keeps the one line that describes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Verify.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using runtest::RunFixture;

class SharedSetTest : public RunFixture {};

std::size_t CountLines(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

TEST_F(SharedSetTest, ASecondRunOfTheSameSecondWritesNoLineForANameTheFirstRunTook) {
    for (const int copyWorkers : {0, 2}) {
        SCOPED_TRACE(copyWorkers);
        workers = copyWorkers;
        std::filesystem::remove_all(backup);
        testsupport::MakeDirs(backup);
        Put(src + "/report.doc", "the first version");
        ASSERT_TRUE(Run().Complete());
        // Same size, other bytes: only the hash tells the two copies apart.
        Put(src + "/report.doc", "the other version");
        ASSERT_TRUE(Run().Complete());

        EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/report.doc"), "the first version");
        EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/report.doc1"), "the other version");
        const std::string manifest = testsupport::ReadFile(SetFolder() + "/" + kManifestFileName);
        EXPECT_EQ(CountLines(manifest, "\tDOC/report.doc\t"), 1u) << manifest;
        EXPECT_EQ(CountLines(manifest, "\tDOC/report.doc1\t"), 1u) << manifest;

        const CVerifyReport report = VerifySets(backup, kStamp, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(report.AllSound()) << DescribeVerify(report);
        EXPECT_EQ(report.sound, 2u);
    }
}

}  // namespace
