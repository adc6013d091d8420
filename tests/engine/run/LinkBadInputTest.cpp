// An earlier set is as untrusted as anything on the disk: whatever was done to it, a run links only
// to a regular file in that set's own type folder, reached without following a link, and copies
// the file from its source otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/StagedCopy.h"
#include "tests/engine/run/LinkFixture.h"

using namespace runtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char* kBytes = "the source's own bytes";

class LinkBadInputTest : public LinkFixture {
public:
    // The cases below tamper with the earlier set from outside.
    using LinkFixture::CopyIn;
    using LinkFixture::StampOf;
    using RunFixture::backup;
    using RunFixture::tmp;

protected:
    void SetUp() override {
        Put(Source(), kBytes);
        LetTimesSettle();
        ASSERT_EQ(RunNumber(0).copied, 1);
        ASSERT_EQ(Lines(0).size(), 1u);
        ASSERT_TRUE(Lines(0)[0].hasIdentity);
        // A set of no run of this catalogue, holding the very file of the copy under another name.
        testsupport::MakeDirs(Decoy() + "/DOC");
        ASSERT_EQ(::link(CopyIn(0, "a.doc").c_str(), (Decoy() + "/DOC/a.doc").c_str()), 0);
    }

public:
    std::string Source() const { return src + "/a.doc"; }
    std::string Decoy() const { return backup + "/2000-01-01 00-00-00"; }
    std::string Manifest(int n) const { return backup + "/" + StampOf(n) + "/" + kManifestFileName; }

    // Rewrites the copy line of set 0 with `edit` applied to its tab-separated fields.
    void EditLine(const std::function<void(std::vector<std::string>&)>& edit) {
        std::istringstream in(ReadFile(Manifest(0)));
        std::string out, line;
        while (std::getline(in, line)) {
            if (line.rfind("F\t", 0) == 0) {
                std::vector<std::string> fields;
                std::istringstream parts(line);
                for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
                edit(fields);
                line.clear();
                for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
            }
            out += line + "\n";
        }
        WriteFile(Manifest(0), out);
    }

    static void Replace(const std::string& path, const std::string& linkTarget) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(linkTarget.c_str(), path.c_str()), 0);
    }
};

// The set as the run left it is linked to: each case below is told apart by what was done to it.
TEST_F(LinkBadInputTest, AnUntouchedSetIsLinkedTo) {
    const CBackupRunSummary run = RunNumber(1);
    EXPECT_EQ(run.linked, 1);
    EXPECT_EQ(StatOf(CopyIn(1, "a.doc")).st_ino, StatOf(CopyIn(0, "a.doc")).st_ino);
}

// A set whose manifest a live writer holds is still being recorded: nothing of it is taken.
TEST_F(LinkBadInputTest, ASetALiveRunWritesIsNotLinkedTo) {
    CManifestWriter live;
    ASSERT_EQ(live.Open(CTargetFolder(backup).Subfolder(StampOf(0), false)), 0);
    const CBackupRunSummary run = RunNumber(1);
    EXPECT_EQ(run.copied, 1);
    EXPECT_EQ(run.linked, 0);
    EXPECT_EQ(StatOf(CopyIn(1, "a.doc")).st_nlink, 1u);
}

struct BadInputCase {
    const char* what;
    std::function<void(LinkBadInputTest&)> tamper;
};

class LinkBadInputCases : public LinkBadInputTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(LinkBadInputCases, TheFileIsCopiedFromItsSource) {
    const std::string copy = CopyIn(0, "a.doc");
    GetParam().tamper(*this);
    if (HasFatalFailure() || IsSkipped()) return;

    const CBackupRunSummary run = RunNumber(1);
    EXPECT_EQ(run.copied, 1);
    EXPECT_EQ(run.linked, 0);
    EXPECT_TRUE(run.Complete());
    const struct stat made = StatOf(CopyIn(1, "a.doc"));
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_nlink, 1u) << "a copy of its own, linked to nothing";
    EXPECT_EQ(ReadFile(CopyIn(1, "a.doc")), kBytes);
    EXPECT_EQ(ReadFile(Source()), kBytes);
}

const std::vector<BadInputCase> kCases = {
    {"line led out of its set with ..",
     [](LinkBadInputTest& t) {
         t.EditLine([](std::vector<std::string>& f) {
             f[2] = "..%2F..%2F2000-01-01 00-00-00%2FDOC%2Fa.doc";
             f[5] = "DOC/../../2000-01-01 00-00-00/DOC/a.doc";
         });
     }},
    {"line led to another file of its type folder",
     [](LinkBadInputTest& t) {
         WriteFile(t.CopyIn(0, "b.doc"), "other bytes, same size");
         t.EditLine([](std::vector<std::string>& f) {
             f[2] = "b.doc";
             f[5] = "DOC/b.doc";
         });
     }},
    {"copy replaced by a link to a secret",
     [](LinkBadInputTest& t) {
         WriteFile(t.tmp / "shadow", "root:secret-hash-here:");
         LinkBadInputTest::Replace(t.CopyIn(0, "a.doc"), t.tmp / "shadow");
     }},
    {"copy replaced by a link to another set's copy",
     [](LinkBadInputTest& t) { LinkBadInputTest::Replace(t.CopyIn(0, "a.doc"), t.Decoy() + "/DOC/a.doc"); }},
    {"copy replaced by a link to the source",
     [](LinkBadInputTest& t) { LinkBadInputTest::Replace(t.CopyIn(0, "a.doc"), t.Source()); }},
    {"type folder replaced by a link",
     [](LinkBadInputTest& t) {
         const std::string type = t.backup + "/" + LinkBadInputTest::StampOf(0) + "/DOC";
         ASSERT_EQ(std::rename(type.c_str(), (t.tmp / "moved").c_str()), 0);
         ASSERT_EQ(::symlink((t.tmp / "moved").c_str(), type.c_str()), 0);
     }},
    {"set folder replaced by a link",
     [](LinkBadInputTest& t) {
         const std::string set = t.backup + "/" + LinkBadInputTest::StampOf(0);
         ASSERT_EQ(std::rename(set.c_str(), (t.tmp / "moved").c_str()), 0);
         ASSERT_EQ(::symlink((t.tmp / "moved").c_str(), set.c_str()), 0);
     }},
    {"copy of another size than its line",
     [](LinkBadInputTest& t) { WriteFile(t.CopyIn(0, "a.doc"), std::string(kBytes) + " and more"); }},
    {"copy rewritten in place",
     [](LinkBadInputTest& t) { WriteFile(t.CopyIn(0, "a.doc"), "damaged bytes, as long"); }},
    {"copy another user owns",
     [](LinkBadInputTest& t) {
         if (::geteuid() != 0) GTEST_SKIP() << "giving a copy to another user needs root";
         ASSERT_EQ(::chown(t.CopyIn(0, "a.doc").c_str(), 65534, 65534), 0);
     }},
    {"set of no run of this catalogue",
     [](LinkBadInputTest& t) {
         // The set moves to a stamp the catalogue never noted; its lines say that stamp.
         const std::string planted = "2008-06-02 08-00-00";
         std::string manifest = ReadFile(t.Manifest(0));
         for (std::size_t at; (at = manifest.find(LinkBadInputTest::StampOf(0))) != std::string::npos;)
             manifest.replace(at, planted.size(), planted);
         WriteFile(t.Manifest(0), manifest);
         ASSERT_EQ(std::rename((t.backup + "/" + LinkBadInputTest::StampOf(0)).c_str(),
                               (t.backup + "/" + planted).c_str()),
                   0);
     }},
};

INSTANTIATE_TEST_SUITE_P(EarlierSets, LinkBadInputCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& param) {
                             std::string name;
                             for (const char c : std::string(param.param.what))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

}  // namespace
