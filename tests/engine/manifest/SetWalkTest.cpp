// Rebuild and verify walk each set's folders themselves: copies that no manifest line names are
// seen, and nothing is read through a link that someone put into a set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Verify.h"
#include "platform/StagedCopy.h"
#include "tests/engine/run/RunFixture.h"

namespace runtest {
namespace {

bool Logged(const std::vector<std::string>& log, const std::string& part) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::string Joined(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    return text;
}

// One run of five copies: four in DOC (one of them numbered), one in TXT.
class SetWalkTest : public RunFixture {
protected:
    SetWalkTest() {
        host.entries = {{"Word documents (*.doc)", true}, {"Text files (*.txt)", true}};
        Put(src + "/a.doc", "alpha");
        Put(src + "/b.doc", "beta");
        Put(src + "/c.doc", "gamma");
        Put(src + "/sub/a.doc", "alpha two");
        Put(src + "/notes.txt", "notes");
    }

    void SetUp() override {
        Run();
        ASSERT_EQ(Rows().size(), 5u);
        whole = testsupport::ReadFile(Manifest());
    }

    std::string Manifest() const { return SetFolder() + "/" + kManifestFileName; }

    void DropCatalogue() {
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((catalogue + suffix).c_str());
    }

    CRecoveryReport Rebuild() {
        lines.clear();
        std::unique_ptr<CCatalogue> c = CCatalogue::Open(catalogue);
        EXPECT_TRUE(c);
        return RebuildCatalogue(
            backup, *c, [&](const std::string& l) { lines.push_back(l); }, nullptr);
    }

    CVerifyReport Verify(bool withCatalogue) {
        lines.clear();
        std::unique_ptr<CCatalogue> c = withCatalogue ? CCatalogue::Open(catalogue) : nullptr;
        return VerifySets(
            backup, "", c.get(), [&](const std::string& l) { lines.push_back(l); }, nullptr, nullptr);
    }

    // The manifest's lines, newline included: the header, one per copy, the end line.
    std::vector<std::string> ManifestLines() const {
        std::vector<std::string> out;
        for (std::size_t start = 0; start < whole.size();) {
            const std::size_t nl = whole.find('\n', start);
            out.push_back(whole.substr(start, nl + 1 - start));
            start = nl + 1;
        }
        return out;
    }

    std::string whole;               // the manifest as the run left it
    std::vector<std::string> lines;  // what the last rebuild or verify logged
};

// An empty manifest, one cut off mid-line, one that names only some of the copies, none at all: the
// copies without a line are checked by nothing. A hidden temporary a crash left is no copy.
TEST_F(SetWalkTest, CopiesThatNoLineNamesAreRecordedFromTheirNamesAndNotCalledSound) {
    const std::vector<std::string> l = ManifestLines();
    ASSERT_EQ(l.size(), 7u);
    const std::string endLine = FormatManifestEnd(3);
    const struct {
        const char* name;
        bool keepManifest;
        std::string text;
        std::uint64_t fromNames;  // copies without a line
        std::uint64_t badLines;
    } cases[] = {
        {"empty manifest", true, "", 5, 0},
        {"no manifest", false, "", 5, 0},
        {"cut off mid-line", true, l[0] + l[1] + l[2] + l[3].substr(0, l[3].size() / 2), 3, 1},
        {"lines for some copies only", true, l[0] + l[1] + l[2] + l[3] + endLine, 2, 0},
    };
    const std::string temporary = TypeFolder() + "/.quillarc.a.doc.Xy12Zq.tmp";
    testsupport::WriteFile(temporary, "half a copy");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropCatalogue();
        if (c.keepManifest) {
            testsupport::WriteFile(Manifest(), c.text);
        } else {
            ::unlink(Manifest().c_str());
        }

        const CVerifyReport before = Verify(false);
        EXPECT_FALSE(before.AllSound()) << DescribeVerify(before);
        EXPECT_EQ(before.sound, 5 - c.fromNames);
        EXPECT_EQ(before.unchecked, c.fromNames) << Joined(lines);
        EXPECT_EQ(before.badLines, c.badLines);
        EXPECT_FALSE(Logged(lines, ".quillarc.")) << Joined(lines);

        const CRecoveryReport first = Rebuild();
        EXPECT_EQ(first.rowsFromNames, c.fromNames);
        EXPECT_EQ(first.rowsAdded, 5u);
        if (c.keepManifest) {
            EXPECT_TRUE(Logged(lines, "No manifest line, row made from its name: " + TypeFolder()))
                << Joined(lines);
        }
        std::uint64_t withoutSource = 0;
        for (const CBackupRow& row : Rows()) {
            EXPECT_EQ(row.backupPath.find(".quillarc."), std::string::npos) << row.backupPath;
            if (row.filePath.empty()) ++withoutSource;
        }
        EXPECT_EQ(withoutSource, c.fromNames);
        EXPECT_EQ(Rows().size(), 5u);

        // A second rebuild reads the set again and makes no second row of any copy.
        const CRecoveryReport second = Rebuild();
        EXPECT_EQ(second.rowsAdded, 0u);
        EXPECT_EQ(Rows().size(), 5u);

        // With the rows made from names, those copies are still not checked.
        const CVerifyReport after = Verify(true);
        EXPECT_FALSE(after.AllSound());
        EXPECT_EQ(after.unchecked, c.fromNames);
        EXPECT_EQ(after.missing, 0u);
    }
    EXPECT_TRUE(testsupport::Exists(temporary));
}

// A type folder or a copy that is a link leads out of the set, to whatever it points at.
enum class ELink { TypeFolder, Copy };

class SetLinkTest : public SetWalkTest, public ::testing::WithParamInterface<ELink> {};

TEST_P(SetLinkTest, NothingIsReadOrRecordedThroughALinkInASet) {
    // The victim's file holds what the copy held, so a check through the link would find it sound.
    const std::string victim = tmp / "victim";
    testsupport::MakeDirs(victim);
    testsupport::WriteFile(victim + "/notes.txt", "notes");
    const std::string copy = TypeFolder("TXT") + "/notes.txt";
    if (GetParam() == ELink::TypeFolder) {
        ASSERT_EQ(::unlink(copy.c_str()), 0);
        ASSERT_EQ(::rmdir(TypeFolder("TXT").c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), TypeFolder("TXT").c_str()), 0);
    } else {
        ASSERT_EQ(::unlink(copy.c_str()), 0);
        ASSERT_EQ(::symlink((victim + "/notes.txt").c_str(), copy.c_str()), 0);
    }

    const CVerifyReport checked = Verify(true);
    EXPECT_FALSE(checked.AllSound());
    EXPECT_EQ(checked.sound, 4u);
    EXPECT_EQ(checked.damaged, 1u);
    EXPECT_TRUE(Logged(lines, "Damaged: " + copy + " (a link or not a regular file, not read)"))
        << Joined(lines);

    DropCatalogue();
    Rebuild();
    for (const CBackupRow& row : Rows()) EXPECT_NE(row.fileType, "TXT") << row.backupPath;
    EXPECT_EQ(Rows().size(), 4u);

    // Without a manifest the set is read from its names: the link is named, not followed.
    ::unlink(Manifest().c_str());
    DropCatalogue();
    const CVerifyReport unlisted = Verify(false);
    EXPECT_FALSE(unlisted.AllSound());
    EXPECT_EQ(unlisted.sound, 0u);
    EXPECT_TRUE(Logged(lines, GetParam() == ELink::TypeFolder ? "A link, not a folder of the set, not read: "
                                                              : "A link, not a copy, not read: "))
        << Joined(lines);
    Rebuild();
    for (const CBackupRow& row : Rows()) EXPECT_NE(row.fileType, "TXT") << row.backupPath;
    EXPECT_EQ(Rows().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Links, SetLinkTest, ::testing::Values(ELink::TypeFolder, ELink::Copy),
                         [](const auto& param) {
                             return param.param == ELink::TypeFolder ? "TypeFolder" : "Copy";
                         });

// With the catalogue at hand, verify tells a line whose copy never got its name from a lost copy,
// and names every row that no line vouches for.
TEST_F(SetWalkTest, VerifyTellsUnnamedCopiesFromLostOnesAndNamesRowsWithoutALine) {
    const std::vector<std::string> l = ManifestLines();
    std::string withoutNotes;
    for (const std::string& line : l)
        if (line.find("notes.txt") == std::string::npos) withoutNotes += line;
    CManifestEntry never;
    never.row = CBackupRow{"never.doc", "never.doc",          "DOC", src + "/never.doc", "DOC/never.doc",
                           kStamp,      "2008-01-01 00-00-00"};
    const std::string neverNamed = l[0] + FormatManifestEntry(never) + whole.substr(l[0].size());
    const std::string notes = TypeFolder("TXT") + "/notes.txt";
    const struct {
        const char* name;
        std::string manifest;
        bool withCatalogue;
        bool notesLost;
        std::uint64_t missing, unchecked;
        const char* line;  // logged
    } cases[] = {
        {"line of a copy that never got its name", neverNamed, true, false, 0, 0, nullptr},
        {"the same line, no catalogue to tell", neverNamed, false, false, 1, 0, "Missing: "},
        {"row whose line is gone", withoutNotes, true, false, 0, 1, "No manifest line, not checked: "},
        {"row whose line and copy are gone", withoutNotes, true, true, 1, 0, "Missing: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(Manifest(), c.manifest);
        if (c.notesLost) {
            ASSERT_EQ(::unlink(notes.c_str()), 0);
        }
        const CVerifyReport report = Verify(c.withCatalogue);
        EXPECT_EQ(report.missing, c.missing) << Joined(lines);
        EXPECT_EQ(report.unchecked, c.unchecked) << Joined(lines);
        EXPECT_EQ(report.damaged, 0u);
        EXPECT_EQ(report.AllSound(), c.missing == 0 && c.unchecked == 0);
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(lines, std::string(c.line) + SetFolder())) << Joined(lines);
        } else {
            EXPECT_TRUE(lines.empty()) << Joined(lines);
        }
        if (c.notesLost) testsupport::WriteFile(notes, "notes");
    }
}

// Folders that look like sets but hold nothing are named up to the limit other problems have.
TEST_F(SetWalkTest, ManyEmptySetLikeFoldersGiveAFewLines) {
    constexpr int kFolders = 25;
    for (int i = 0; i < kFolders; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2001-01-01 00-00-%02d", i);
        testsupport::MakeDirs(backup + "/" + name);
    }
    const CRecoveryReport rebuilt = Rebuild();
    EXPECT_EQ(rebuilt.setsWithoutManifest, static_cast<std::uint64_t>(kFolders));
    ASSERT_EQ(lines.size(), kProblemsNamed + 1) << Joined(lines);
    EXPECT_EQ(lines.back(), std::to_string(kFolders - kProblemsNamed) + " more backup sets not named");

    const CVerifyReport checked = Verify(true);
    EXPECT_TRUE(checked.AllSound()) << DescribeVerify(checked);
    EXPECT_LE(lines.size(), kProblemsNamed + 1) << Joined(lines);
}

// A set that a live run is writing has rows on their way: rebuild and verify leave it to its run.
TEST_F(SetWalkTest, SetALiveRunWritesIsLeftWithOneLine) {
    DropCatalogue();
    {
        CManifestWriter live;
        ASSERT_EQ(live.Open(CTargetFolder(SetFolder())), 0);
        const CRecoveryReport held = Rebuild();
        EXPECT_EQ(held.rowsAdded, 0u);
        EXPECT_EQ(lines, std::vector<std::string>{"A run is writing the backup set " + SetFolder() +
                                                  "/ now; it was not read"});
        const CVerifyReport checked = Verify(false);
        EXPECT_EQ(checked.setsLive, 1u);
        EXPECT_EQ(checked.checked + checked.unchecked, 0u);
        EXPECT_EQ(lines.size(), 1u) << Joined(lines);
    }
    const auto rebuilt = [&] {
        std::vector<std::string> stamps;
        std::unique_ptr<CCatalogue> c = CCatalogue::Open(catalogue);
        EXPECT_TRUE(
            c->ReadRunStamps(ERunOrigin::Rebuild, [&](const std::string& s) { stamps.push_back(s); }));
        return stamps;
    };
    EXPECT_TRUE(rebuilt().empty());
    EXPECT_EQ(Rebuild().rowsAdded, 5u);
    EXPECT_TRUE(lines.empty()) << Joined(lines);
    // What a rebuild read is noted, so a restore asks before it writes what such a set names.
    EXPECT_EQ(rebuilt(), std::vector<std::string>{kStamp});
}

}  // namespace
}  // namespace runtest
