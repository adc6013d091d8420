#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/Manifest.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

constexpr const char* kStamp = "2008-06-02 07-37-18";

CManifestEntry EntryFor(const std::string& name, const std::string& source, const std::string& content,
                        const std::string& type = "DOC") {
    CManifestEntry entry;
    entry.row = CBackupRow{name, name, type, source, type + "/" + name, kStamp, "2008-05-30 17-02-44"};
    entry.size = content.size();
    entry.hash = HashBytes(content);
    return entry;
}

std::string Line(const CManifestEntry& entry) {
    return FormatManifestEntry(entry);
}

TEST(ManifestFormatTest, EveryByteOfANameSurvivesOnOneLineOfPrintableText) {
    std::string name;
    for (int b = 1; b < 256; ++b)
        if (b != '/') name += static_cast<char>(b);
    CManifestEntry entry = EntryFor(name, "/src/" + name, "x");
    const std::string line = Line(entry);

    ASSERT_EQ(line.back(), '\n');
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " at " << i;
    }
    CManifestEntry back;
    std::string reason;
    ASSERT_TRUE(ParseManifestEntry(std::string_view(line).substr(0, line.size() - 1), kStamp, back, reason))
        << reason;
    EXPECT_EQ(runtest::RowTexts({back.row}), runtest::RowTexts({entry.row}));
    EXPECT_EQ(back.size, entry.size);
    EXPECT_EQ(back.hash, entry.hash);
}

// A set whose manifest holds one sound line, then what the case adds. Two more copies are on disk
// (other.doc in the set, outside.doc beside the set folder), so a bad line that reached them would
// make a row.
class ManifestBadInputTest : public ::testing::TestWithParam<const char*> {
protected:
    ManifestBadInputTest() {
        testsupport::MakeDirs(set + "/DOC");
        WriteFile(set + "/DOC/good.doc", "good");
        WriteFile(set + "/DOC/other.doc", "other");
        WriteFile(backup + "/outside.doc", "outside");
    }

    // Rebuilds a fresh catalogue from the backup folder; returns the FilePath of each row, sorted.
    std::vector<std::string> Rebuild(const std::string& manifest) {
        WriteFile(set + "/" + kManifestFileName, manifest);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(tmp / "db.sqlite");
        EXPECT_TRUE(catalogue);
        report = RebuildCatalogue(
            backup, *catalogue, [&](const std::string& l) { log.push_back(l); }, nullptr);
        catalogue.reset();
        std::vector<std::string> sources;
        for (const CBackupRow& row : runtest::ReadBackupRows(tmp / "db.sqlite")) {
            EXPECT_EQ(row.backupPath, set + "/" + row.fileType + "/" + row.backupName);
            sources.push_back(row.filePath);
        }
        std::sort(sources.begin(), sources.end());
        return sources;
    }

    bool Logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    testsupport::TempDir tmp;
    const std::string backup = tmp / "backup";
    const std::string set = backup + "/" + kStamp;
    const std::string head =
        std::string(kManifestHeader) + "\n" + Line(EntryFor("good.doc", "/src/good.doc", "good"));
    CRecoveryReport report;
    std::vector<std::string> log;
};

struct CBadCase {
    const char* name;
    std::function<std::string(const std::string& head)> manifest;
    std::vector<std::string> sources;  // FilePath of the rows expected
    std::uint64_t badLines;
    std::uint64_t missing;
    const char* logged;
};

const std::vector<CBadCase>& BadCases() {
    static const std::vector<CBadCase> cases = {
        {"CutMidLine",
         [](const std::string& h) {
             const std::string other = Line(EntryFor("other.doc", "/src/other.doc", "other"));
             return h + other.substr(0, other.size() / 2);
         },
         {"/src/good.doc"},
         1,
         0,
         "cut off before its end"},
        {"Garbage",
         [](const std::string& h) { return h + "\x01\x02 not a line of ours \xff\n"; },
         {"/src/good.doc"},
         1,
         0,
         "not a copy's line"},
        {"DotDotPath",
         [](const std::string& h) {
             CManifestEntry e = EntryFor("outside.doc", "/src/outside.doc", "outside");
             e.row.backupPath = "../outside.doc";
             return h + Line(e);
         },
         {"/src/good.doc"},
         1,
         0,
         "leaves the set folder"},
        {"TypeFolderDotDot",
         [](const std::string& h) {
             return h + Line(EntryFor("outside.doc", "/src/outside.doc", "outside", ".."));
         },
         {"/src/good.doc"},
         1,
         0,
         "leaves the set folder"},
        {"AbsolutePath",
         [](const std::string& h) {
             CManifestEntry e = EntryFor("good.doc", "/src/abs.doc", "good");
             e.row.backupPath = "/etc/passwd";
             return h + Line(e);
         },
         {"/src/good.doc"},
         1,
         0,
         "leaves the set folder"},
        {"RelativeSourcePath",
         [](const std::string& h) { return h + Line(EntryFor("other.doc", "src/other.doc", "other")); },
         {"/src/good.doc"},
         1,
         0,
         "not an absolute path"},
        {"BadEscape",
         [](const std::string& h) {
             std::string line = Line(EntryFor("other.doc", "/src/other.doc", "other"));
             line.replace(line.find("other.doc"), 5, "ot%G1");
             return h + line;
         },
         {"/src/good.doc"},
         1,
         0,
         "not escaped"},
        {"CopyNotThere",
         [](const std::string& h) { return h + Line(EntryFor("gone.doc", "/src/gone.doc", "gone")); },
         {"/src/good.doc"},
         0,
         1,
         "Copy not found"},
        {"CopyOfAnotherSize",
         [](const std::string& h) {
             return h + Line(EntryFor("other.doc", "/src/other.doc", "longer other"));
         },
         {"/src/good.doc"},
         0,
         1,
         "Copy not found"},
        {"TwoLinesForOneCopy",
         [](const std::string& h) {
             return h + Line(EntryFor("other.doc", "/src/first/other.doc", "other")) +
                    Line(EntryFor("other.doc", "/src/second/other.doc", "other"));
         },
         {"/src/good.doc", "/src/second/other.doc"},
         1,
         0,
         "earlier line for the copy DOC/other.doc"},
        {"HugeLineThenASoundOne",
         [](const std::string& h) {
             return h + std::string(kMaxManifestLine * 3, 'x') + "\n" +
                    Line(EntryFor("other.doc", "/src/other.doc", "other"));
         },
         {"/src/good.doc", "/src/other.doc"},
         1,
         0,
         "longer than any line"},
        {"ManyBadLines",
         [](const std::string& h) {
             std::string text = h;
             for (int i = 0; i < 20000; ++i) text += "junk\n";
             return text;
         },
         {"/src/good.doc"},
         20000,
         0,
         "not a copy's line"},
        {"UnknownVersion",
         [](const std::string& h) { return "quillarc-manifest 9" + h.substr(h.find('\n')); },
         {},
         1,
         0,
         "version this program does not know"},
        {"StampOfAnotherSet",
         [](const std::string& h) {
             CManifestEntry e = EntryFor("other.doc", "/src/other.doc", "other");
             e.row.backupDate = "2001-01-01 00-00-00";
             return h + Line(e);
         },
         {"/src/good.doc"},
         1,
         0,
         "stamp is not the set's"},
    };
    return cases;
}

const CBadCase& CaseNamed(const std::string& name) {
    for (const CBadCase& c : BadCases())
        if (name == c.name) return c;
    throw std::logic_error(name);
}

TEST_P(ManifestBadInputTest, IsReportedAndSkippedAndMakesNoRowForACopyNotNamedRight) {
    const CBadCase& c = CaseNamed(GetParam());
    EXPECT_EQ(Rebuild(c.manifest(head)), c.sources);
    EXPECT_EQ(report.badLines, c.badLines);
    EXPECT_EQ(report.copiesMissing, c.missing);
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
    // Problems are named a few at a time, however many there are.
    EXPECT_LT(log.size(), 20u);
    // Nothing was written but the catalogue: the files beside the manifest are as they were.
    EXPECT_EQ(testsupport::ReadFile(backup + "/outside.doc"), "outside");
    EXPECT_EQ(testsupport::ReadFile(set + "/DOC/other.doc"), "other");
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestBadInputTest,
                         ::testing::Values("CutMidLine", "Garbage", "DotDotPath", "TypeFolderDotDot",
                                           "AbsolutePath", "RelativeSourcePath", "BadEscape", "CopyNotThere",
                                           "CopyOfAnotherSize", "TwoLinesForOneCopy", "HugeLineThenASoundOne",
                                           "ManyBadLines", "UnknownVersion", "StampOfAnotherSet"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
