// A file unchanged since an earlier set is one copy under a name in each set (hard links): the check
// reads it once, counts it once and names every set it serves when it is damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Verify.h"
#include "platform/ContentHash.h"
#include "tests/engine/run/RunFixture.h"

namespace runtest {
namespace {

constexpr const char* kSecond = "2008-06-03 07-37-18";
constexpr const char* kThird = "2008-06-04 07-37-18";
constexpr std::uint64_t kBigSize = 4u << 20;

std::string Joined(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    return text;
}

std::vector<std::string> Damaged(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [](const std::string& l) { return l.rfind("Damaged: ", 0) == 0; });
    return out;
}

// Bytes this process has read so far (what the kernel counts for read and pread calls).
std::uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// One run's set of three copies (one of them large), and two later sets made of hard links to them,
// each with the run's manifest lines under its own stamp, as a run that links unchanged files
// leaves them.
class VerifySharedTest : public RunFixture {
public:
    std::string Set(const std::string& stamp) const { return backup + "/" + stamp; }

protected:
    void SetUp() override {
        Put(src + "/a.doc", "alpha");
        Put(src + "/b.doc", "beta");
        Put(src + "/big.doc", std::string(kBigSize, 'x'));
        Run();
        ASSERT_EQ(Rows().size(), 3u);
        for (const char* stamp : {kSecond, kThird}) LinkSet(stamp);
    }

    void LinkSet(const std::string& stamp) {
        testsupport::MakeDirs(Set(stamp) + "/DOC");
        for (const char* name : {"a.doc", "b.doc", "big.doc"})
            ASSERT_EQ(::link((TypeFolder() + "/" + name).c_str(), (Set(stamp) + "/DOC/" + name).c_str()), 0);
        std::string manifest = testsupport::ReadFile(SetFolder() + "/" + kManifestFileName);
        for (std::size_t at; (at = manifest.find(kStamp)) != std::string::npos;)
            manifest.replace(at, std::string(kStamp).size(), stamp);
        testsupport::WriteFile(Set(stamp) + "/" + kManifestFileName, manifest);
    }

    CVerifyReport Verify(const std::string& stamp = "") {
        lines.clear();
        std::unique_ptr<CCatalogue> c = CCatalogue::Open(catalogue);
        EXPECT_TRUE(c);
        return VerifySets(
            backup, stamp, c.get(), [&](const std::string& l) { lines.push_back(l); }, nullptr, nullptr);
    }

    std::vector<std::string> lines;
};

// What stands in the sets, and what the check counts and names. `checked` counts files read, not
// lines; `sound` files that match every line naming them; `shared` files that several lines name.
struct SharedCase {
    const char* name;
    std::function<void(VerifySharedTest&)> change;
    std::uint64_t checked, sound, damaged, shared;
    std::string named;  // the one damaged line, after "Damaged: <first set>/"; empty: none
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifySharedCases : public VerifySharedTest, public ::testing::WithParamInterface<SharedCase> {};

// Writes `bytes` over the start of the file, in place: every name of it sees the change.
void Overwrite(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The hash in one line of a set's manifest replaced, as an edit or damage to that manifest would.
void OtherHashInLine(const std::string& manifestPath, const std::string& name, const std::string& bytes) {
    std::string text = testsupport::ReadFile(manifestPath);
    const std::size_t line = text.find("\t" + name + "\t");
    ASSERT_NE(line, std::string::npos);
    const std::size_t hash = text.find("\t" + HashBytes(bytes).ToHex(), line);
    ASSERT_LT(hash, text.find('\n', line));
    text.replace(hash + 1, 32, std::string(32, '0'));
    testsupport::WriteFile(manifestPath, text);
}

const std::string kAlsoIn = std::string(" (also in ") + kSecond + ", " + kThird + ")";

const SharedCase kSharedCases[] = {
    {"AllSound", [](VerifySharedTest&) {}, 3, 3, 0, 3, ""},
    {"ChangedThroughALaterSet", [](VerifySharedTest& t) { Overwrite(t.Set(kThird) + "/DOC/a.doc", "ALPHA"); },
     3, 2, 1, 3, "DOC/a.doc" + kAlsoIn},
    {"OneSetsLineDisagrees",
     [](VerifySharedTest& t) { OtherHashInLine(t.Set(kSecond) + "/" + kManifestFileName, "b.doc", "beta"); },
     3, 2, 1, 3, "DOC/b.doc" + kAlsoIn},
    // The same name in each set, but the middle set's copy is a file of its own: it is read on its own.
    {"OneSetHasItsOwnCopy",
     [](VerifySharedTest& t) {
         const std::string own = t.Set(kSecond) + "/DOC/a.doc";
         ASSERT_EQ(::unlink(own.c_str()), 0);
         testsupport::WriteFile(own, "alpha");
     },
     4, 4, 0, 3, ""},
};

TEST_P(VerifySharedCases, ASharedCopyIsCheckedOnceAndNamedWithEverySetItServes) {
    GetParam().change(*this);
    const CVerifyReport report = Verify();
    EXPECT_EQ(report.sets, 3u);
    EXPECT_EQ(report.checked, GetParam().checked) << Joined(lines);
    EXPECT_EQ(report.sound, GetParam().sound) << Joined(lines);
    EXPECT_EQ(report.damaged, GetParam().damaged) << Joined(lines);
    EXPECT_EQ(report.shared, GetParam().shared) << Joined(lines);
    EXPECT_EQ(report.missing + report.unchecked + report.badLines, 0u) << Joined(lines);
    EXPECT_EQ(report.AllSound(), GetParam().named.empty());
    const std::vector<std::string> damaged = Damaged(lines);
    if (GetParam().named.empty()) {
        EXPECT_TRUE(damaged.empty()) << Joined(lines);
    } else {
        EXPECT_EQ(damaged, std::vector<std::string>{"Damaged: " + SetFolder() + "/" + GetParam().named})
            << Joined(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, VerifySharedCases, ::testing::ValuesIn(kSharedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The large copy stands in three sets; it is read once, not once per set.
TEST_F(VerifySharedTest, ASharedCopyIsReadOnce) {
    if (BytesRead() == 0) GTEST_SKIP() << "no /proc/self/io here";
    const std::uint64_t before = BytesRead();
    const CVerifyReport report = Verify();
    const std::uint64_t read = BytesRead() - before;
    EXPECT_TRUE(report.AllSound()) << Joined(lines);
    EXPECT_GE(read, kBigSize);
    EXPECT_LT(read, 2 * kBigSize);
    EXPECT_NE(DescribeVerify(report).find("3 copies checked, 3 sound, 0 damaged"), std::string::npos)
        << DescribeVerify(report);
    EXPECT_NE(DescribeVerify(report).find("3 copies shared by several sets, each checked once"),
              std::string::npos)
        << DescribeVerify(report);
}

// One set checked on its own reads its own copies, whoever else shares them.
TEST_F(VerifySharedTest, OneSetOnItsOwnChecksEachOfItsCopies) {
    Overwrite(Set(kThird) + "/DOC/b.doc", "BETA");
    const CVerifyReport report = Verify(kSecond);
    EXPECT_EQ(report.sets, 1u);
    EXPECT_EQ(report.checked, 3u);
    EXPECT_EQ(report.shared, 0u);
    EXPECT_EQ(report.damaged, 1u);
    EXPECT_EQ(Damaged(lines), std::vector<std::string>{"Damaged: " + Set(kSecond) + "/DOC/b.doc"})
        << Joined(lines);
}

}  // namespace
}  // namespace runtest
