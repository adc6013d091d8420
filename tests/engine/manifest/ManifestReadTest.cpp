/*
 * Follows a manifest from its writer to the catalogue: a formatted line must parse back to the
 * same entry, a writer that failed once must stay failed, and a rebuild must not take a source
 * path from a line it refuses. The rebuild tests share a fixture that lays out a backup set on
 * disk, writes the manifest text under test, rebuilds a catalogue from it and keeps the report and
 * log for the test to inspect. The bad inputs stand in one table and are looked up by name. The
 * last test reads beside an open writer, then again once that writer is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "platform/StagedCopy.h"
#include "tests/engine/manifest/FileSizeLimit.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WriteFile;

constexpr const char* kStamp = "2008-06-02 07-37-18";

// Size and hash come from the content given here, not from a file. A test gets a sound line by
// passing the bytes it put on disk, and a mismatch by passing others.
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
    // NUL and "/" are left out because no file name on a POSIX system can hold them. The other 254
    // byte values include tab and newline, which would split a field or a line if they were
    // written as they are.
    for (int b = 1; b < 256; ++b)
        if (b != '/') name += static_cast<char>(b);
    CManifestEntry entry = EntryFor(name, "/src/" + name, "x");
    const std::string line = Line(entry);

    ASSERT_EQ(line.back(), '\n');
    // The bound stops one short of the end, so the closing newline is not tested as a byte of the
    // text.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        // Where char is signed, a byte such as 0xFF would be negative; as unsigned char it
        // compares, and prints, as 255.
        const auto c = static_cast<unsigned char>(line[i]);
        EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " at " << i;
    }
    CManifestEntry back;
    std::string reason;
    // The parser takes a line without its newline, so the last character is cut off first.
    ASSERT_TRUE(ParseManifestEntry(std::string_view(line).substr(0, line.size() - 1), kStamp, back, reason))
        << reason;
    EXPECT_EQ(runtest::RowTexts({back.row}), runtest::RowTexts({entry.row}));
    EXPECT_EQ(back.size, entry.size);
    EXPECT_EQ(back.hash, entry.hash);
}

// The source path is where a restore writes: only "/" followed by plain names, the last of them
// the file's name, is taken.
TEST(ManifestFormatTest, SourcePathIsTakenOnlyAsPlainNamesEndingInTheFileName) {
    const struct {
        const char* filePath;
        bool taken;
    } cases[] = {
        {"/home/x/f", true},
        {"/f", true},
        {"/home/x/..f", false},  // a name of its own, but not the file's
        {"/home/x/../../tmp/evil/f", false},
        {"/home//x/f", false},
        {"//f", false},
        {"/home/./f", false},
        {"/home/x/..", false},
        {"/home/x/f/", false},
        {"/home/x/g", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filePath);
        // Only the source path changes from case to case. The name stays "f" and the backup path
        // "DOC/f", so a refusal can come from nothing else.
        CManifestEntry entry = EntryFor("f", c.filePath, "x");
        const std::string line = Line(entry);
        CManifestEntry back;
        std::string reason;
        EXPECT_EQ(ParseManifestEntry(std::string_view(line).substr(0, line.size() - 1), kStamp, back, reason),
                  c.taken)
            << reason;
    }
}

// After one append fails (a full disk), the writer writes nothing more, even when it could again:
// a later line or an end line after a lost one would vouch for copies without a line.
TEST(ManifestWriterTest, AfterAFailedAppendNothingMoreIsWritten) {
    testsupport::TempDir tmp;
    const std::string set = tmp / kStamp;
    testsupport::MakeDirs(set);
    const std::string path = set + "/" + kManifestFileName;
    CManifestWriter writer;
    ASSERT_EQ(writer.Open(CTargetFolder(set)), 0);
    ASSERT_EQ(writer.Append(EntryFor("a.doc", "/src/a.doc", "a")), 0);
    // These bytes serve twice: their count is the size limit below, and at the end they prove that
    // no failed call left part of a line behind.
    const std::string before = testsupport::ReadFile(path);
    {
        // The limit equals the present size, so the very next byte has no room. It is lifted at
        // the end of this block, before the later calls are made.
        CFileSizeLimit full(before.size());
        ASSERT_TRUE(full.ok());
        EXPECT_EQ(writer.Append(EntryFor("b.doc", "/src/b.doc", "b")), EFBIG);
    }
    // There is room again by now, so EFBIG here can only be the error the writer kept from its
    // first failure.
    EXPECT_EQ(writer.Append(EntryFor("c.doc", "/src/c.doc", "c")), EFBIG);
    EXPECT_EQ(writer.AppendLines(Line(EntryFor("d.doc", "/src/d.doc", "d")), 1), EFBIG);
    EXPECT_EQ(writer.AppendEnd(), EFBIG);
    EXPECT_EQ(writer.Failure(), EFBIG);
    // Only a.doc's line counts as an entry; the appends that failed add nothing.
    EXPECT_EQ(writer.Entries(), 1u);
    EXPECT_EQ(testsupport::ReadFile(path), before);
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
        // Replaces the whole manifest file, so the text passed in must bring its own header line.
        WriteFile(set + "/" + kManifestFileName, manifest);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(tmp / "db.sqlite");
        EXPECT_TRUE(catalogue);
        report = RebuildCatalogue(
            backup, *catalogue, [&](const std::string& l) { log.push_back(l); }, nullptr);
        // The catalogue is closed before its file is read back by path below.
        catalogue.reset();
        std::vector<std::string> sources;
        for (const CBackupRow& row : runtest::ReadBackupRows(tmp / "db.sqlite")) {
            // A line holds the path within the set, such as "DOC/good.doc", but the row must hold
            // the full one, set folder included.
            EXPECT_EQ(row.backupPath, set + "/" + row.fileType + "/" + row.backupName);
            sources.push_back(row.filePath);
        }
        // Sorting makes the result independent of the order of the rows, and puts the empty source
        // paths first, which the parameterized test relies on.
        std::sort(sources.begin(), sources.end());
        return sources;
    }

    bool Logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // These members are initialized in the order they are declared, and each path is built from
    // the one above it, so they cannot be reordered freely. All of them are ready before the
    // constructor's body makes the folders.
    testsupport::TempDir tmp;
    const std::string backup = tmp / "backup";
    const std::string set = backup + "/" + kStamp;
    // Ends in a newline, so a case can append its own line directly.
    const std::string head =
        std::string(kManifestHeader) + "\n" + Line(EntryFor("good.doc", "/src/good.doc", "good"));
    CRecoveryReport report;
    std::vector<std::string> log;
};

// One bad input and what a rebuild must make of it. The expected sources must be in sorted order
// and leave out rows made from names alone, which the test removes before it compares. A line that
// cannot be accepted counts in badLines; a sound line whose copy is absent or of another size
// counts in missing.
struct CBadCase {
    const char* name;
    std::function<std::string(const std::string& head)> manifest;
    std::vector<std::string> sources;  // FilePath of the rows expected
    std::uint64_t badLines;
    std::uint64_t missing;
    const char* logged;  // nullptr: nothing is logged
};

// The table is built at the first call and lives until the program ends, so the references handed
// out by CaseNamed stay valid.
const std::vector<CBadCase>& BadCases() {
    static const std::vector<CBadCase> cases = {
        {"CutMidLine",
         [](const std::string& h) {
             const std::string other = Line(EntryFor("other.doc", "/src/other.doc", "other"));
             // Half a line has no newline, which is how a write broken off in the middle would
             // look.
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
             // outside.doc exists and its size and hash match this line, so nothing but the check
             // of the path keeps it from making a row.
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
             // With ".." as the type, the backup path becomes "../outside.doc", the same real file
             // as in the case above, and the type field itself is ".." as well.
             return h + Line(EntryFor("outside.doc", "/src/outside.doc", "outside", ".."));
         },
         {"/src/good.doc"},
         1,
         0,
         "leaves the set folder"},
        {"AbsolutePath",
         [](const std::string& h) {
             // The source path does not end in good.doc either, but the reason expected is the
             // backup path's, so that one has to be reported.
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
             // The first match is the file name field. Five characters replace five, giving
             // "ot%G1.doc", and G is no hex digit.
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
             // The line claims 12 bytes while other.doc has 5. The line itself is sound, so this
             // counts as a missing copy and not as a bad line.
             return h + Line(EntryFor("other.doc", "/src/other.doc", "longer other"));
         },
         {"/src/good.doc"},
         0,
         1,
         "Copy not found"},
        {"TwoLinesForOneCopy",
         [](const std::string& h) {
             // Both lines name DOC/other.doc, which can make only one row, and the second source
             // path is the one expected.
             return h + Line(EntryFor("other.doc", "/src/first/other.doc", "other")) +
                    Line(EntryFor("other.doc", "/src/second/other.doc", "other"));
         },
         // The earlier line is an attempt the later one replaced: no problem of the set.
         {"/src/good.doc", "/src/second/other.doc"},
         0,
         0,
         nullptr},
        {"CrlfEndings",
         [](const std::string& h) {
             std::string text = h + Line(EntryFor("other.doc", "/src/other.doc", "other"));
             // The insertion moves the newline one place on, so the search resumes two places
             // after the match. For a newline at 4, "\r" goes to 4, the newline to 5, and the
             // search starts at 6; from 5 it would find the same newline for ever.
             for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
                 text.insert(at, "\r");
             return text;
         },
         {"/src/good.doc", "/src/other.doc"},
         0,
         0,
         nullptr},
        {"HugeFirstLine",
         [](const std::string& h) {
             // The padding goes between the header's text and its newline, so the first line is
             // not a header. The good.doc line after it is intact but is not taken, because no
             // version is known to read it by.
             return std::string(kManifestHeader) + std::string(kMaxManifestLine * 3, ' ') +
                    h.substr(h.find('\n'));
         },
         {},
         1,
         0,
         "not a manifest's header"},
        {"SourcePathWithDotDot",
         [](const std::string& h) {
             // The path ends in the right file name, so only the ".." parts inside it can make it
             // refused.
             return h + Line(EntryFor("other.doc", "/home/x/../../tmp/evil/other.doc", "other"));
         },
         {"/src/good.doc"},
         1,
         0,
         "its source path has an empty"},
        {"HugeLineThenASoundOne",
         [](const std::string& h) {
             // The overlong line must count once, not once for each piece read, and reading must
             // go on at the line after it.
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
             // Each of these lines counts in the report, but the test allows fewer than 20 log
             // lines, so the log must not grow with the damage.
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
             // Only the date is changed; the copy it names is there and matches.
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
    // A name in the instantiation list that is not in the table ends here, and the exception fails
    // that test instead of letting it pass on nothing.
    throw std::logic_error(name);
}

TEST_P(ManifestBadInputTest, IsReportedAndSkippedAndMakesNoRowForACopyNotNamedRight) {
    const CBadCase& c = CaseNamed(GetParam());
    // Copies that no sound line names are recorded from their names alone, without a source path.
    std::vector<std::string> sources = Rebuild(c.manifest(head));
    // Rows made from names have an empty source path and stand at the front after sorting. When
    // other.doc has no sound line, Rebuild gives "" and "/src/good.doc": the count is 1, the
    // report must agree, and erasing that one leaves what the case lists.
    const auto fromNames = std::count(sources.begin(), sources.end(), std::string());
    EXPECT_EQ(static_cast<std::uint64_t>(fromNames), report.rowsFromNames);
    sources.erase(sources.begin(), sources.begin() + fromNames);
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(report.badLines, c.badLines);
    EXPECT_EQ(report.copiesMissing, c.missing);
    if (c.logged)
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    else
        EXPECT_TRUE(log.empty()) << log.front();
    // Problems are named a few at a time, however many there are.
    EXPECT_LT(log.size(), 20u);
    // Nothing was written but the catalogue: the files beside the manifest are as they were.
    EXPECT_EQ(testsupport::ReadFile(backup + "/outside.doc"), "outside");
    EXPECT_EQ(testsupport::ReadFile(set + "/DOC/other.doc"), "other");
}

// A type folder that is a link to a folder outside the set: the copy its line names is not in
// the set, whatever the link leads to.
TEST_F(ManifestBadInputTest, CopyBehindALinkedTypeFolderMakesNoRow) {
    // TEST_F runs this once and without a parameter, so GetParam must not be called here.
    const std::string victim = tmp / "victim";
    testsupport::MakeDirs(victim);
    WriteFile(victim + "/secret.txt", "secret");
    // Through the link, set/TXT/secret.txt opens and matches the line in size and hash. Only
    // noticing that TXT is a link keeps it from making a row.
    ASSERT_EQ(::symlink(victim.c_str(), (set + "/TXT").c_str()), 0);
    // The row without a source path is other.doc's, which no line names, made from its name.
    EXPECT_EQ(Rebuild(head + Line(EntryFor("secret.txt", "/src/secret.txt", "secret", "TXT"))),
              (std::vector<std::string>{"", "/src/good.doc"}));
    EXPECT_EQ(report.copiesMissing, 1u);
    EXPECT_TRUE(Logged("Copy not found, no row made: " + set + "/TXT/secret.txt"));
}

// A live writer holds its manifest: a reader takes nothing of it, and says so, until it closes.
TEST_F(ManifestBadInputTest, ManifestAWriterHoldsIsNotReadUntilItCloses) {
    WriteFile(set + "/" + kManifestFileName, head);
    // Reads the set's manifest once, adding each problem to the log, and checks that the callback
    // ran as often as the result says.
    const auto read = [&] {
        std::uint64_t entries = 0;
        const CManifestReadResult result = ReadManifest(
            set + "/", kStamp, [&](const CManifestEntry&) { ++entries; },
            [&](std::uint64_t, const std::string& why) { log.push_back(why); });
        EXPECT_EQ(entries, result.entries);
        return result;
    };
    {
        CManifestWriter writer;
        ASSERT_EQ(writer.Open(CTargetFolder(set)), 0);
        const CManifestReadResult held = read();
        EXPECT_TRUE(held.live);
        EXPECT_EQ(held.entries, 0u);
        // A held manifest is not a damaged one: it is flagged as live, with no problem counted.
        EXPECT_EQ(held.problems, 0u);
        // A second writer that may not wait is turned away as well.
        CManifestWriter second;
        // The false means not to wait. This process already holds the manifest through the first
        // writer, so a waiting call here would never return.
        EXPECT_EQ(second.Open(CTargetFolder(set), false), EWOULDBLOCK);
        // Not even good.doc and other.doc are recorded from their names: while a run is writing
        // the set, the rebuild leaves it out as a whole.
        EXPECT_EQ(Rebuild(head), std::vector<std::string>{});
        EXPECT_TRUE(Logged("A run is writing the backup set")) << log.front();
        // Cleared so that the last check sees only what the final read logs.
        log.clear();
    }
    // The writer went out of scope above and released the manifest. It appended nothing, so the
    // one line from the start is still the only entry, and the lack of an end line is no problem
    // to the reader.
    const CManifestReadResult free = read();
    EXPECT_FALSE(free.live);
    EXPECT_EQ(free.entries, 1u);
    EXPECT_TRUE(log.empty()) << log.front();
}

// A new case needs its name both here and in BadCases: one that is only in the table never runs,
// and one that is only here throws in CaseNamed.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestBadInputTest,
                         ::testing::Values("CutMidLine", "Garbage", "DotDotPath", "TypeFolderDotDot",
                                           "AbsolutePath", "RelativeSourcePath", "BadEscape", "CopyNotThere",
                                           "CopyOfAnotherSize", "TwoLinesForOneCopy", "HugeLineThenASoundOne",
                                           "ManyBadLines", "UnknownVersion", "StampOfAnotherSet",
                                           "CrlfEndings", "HugeFirstLine", "SourcePathWithDotDot"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
