// A clashing copy's numbered name taken by something that is no readable file (a folder, a FIFO):
// the copy goes on to the next number without a manifest line for the name it could not take, so a
// check of the set finds every line's copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Verify.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using runtest::RunFixture;

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

struct Squatter {
    const char* name;
    std::function<void(const std::string& path)> make;
};

class ClashLineTest : public RunFixture {};

TEST_F(ClashLineTest, ANumberedNameTakenByAFolderOrAFifoGetsNoManifestLine) {
    const std::vector<Squatter> squatters = {
        {"folder", [](const std::string& path) { testsupport::MakeDirs(path); }},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    };
    const std::string other = tmp / "other";
    for (const Squatter& squatter : squatters) {
        for (const int copyWorkers : {0, 2}) {
            SCOPED_TRACE(std::string(squatter.name) + ", workers " + std::to_string(copyWorkers));
            std::filesystem::remove_all(backup);
            testsupport::MakeDirs(backup);
            workers = copyWorkers;
            Put(src + "/a.doc", "from src");
            Put(other + "/a.doc", "from other");
            host.Reset(backup, {src, other}, {{"Word documents (*.doc)", true}});
            // The set is the run's own; its first copy is named by the time the second row is read.
            host.onRowRead = [&](int row) {
                if (row == 1) squatter.make(TypeFolder() + "/a.doc1");
            };

            ASSERT_TRUE(Run().Complete());

            EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/a.doc"), "from src");
            EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/a.doc2"), "from other");
            const std::string manifest = testsupport::ReadFile(SetFolder() + "/" + kManifestFileName);
            EXPECT_EQ(Count(manifest, "\tDOC/a.doc\t"), 1u) << manifest;
            EXPECT_EQ(Count(manifest, "\tDOC/a.doc1\t"), 0u) << manifest;
            EXPECT_EQ(Count(manifest, "\tDOC/a.doc2\t"), 1u) << manifest;
            const CVerifyReport report = VerifySets(backup, kStamp, nullptr, nullptr, nullptr, nullptr);
            EXPECT_TRUE(report.AllSound()) << DescribeVerify(report);
            EXPECT_EQ(report.sound, 2u);
        }
    }
}

}  // namespace
