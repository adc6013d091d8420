/*
 * Checks a restore into a folder of the user's choice instead of the original places. SetUp()
 * records three copies under two nested source folders; RunItems() or ItemsOfRows() turns
 * catalogue rows into items, Request() adds the target, the backup folder and the source folders,
 * and RestoreToFolder() does the work. The tests then compare its report with what lies on disk,
 * both in the target and in places that must stay untouched. Source folders are read when
 * Request() is called, so a test has to add its own before that.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "engine/restore/RestoreTo.h"
#include "engine/restore/RestoreToItems.h"
#include "platform/Path.h"
#include "tests/engine/restore/RestoreFixture.h"
#include "tests/engine/scanner/Unprivileged.h"

using namespace restoretest;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char* kRun = "2026-12-01 10-00-00";

class RestoreToTest : public RestoreTest {
protected:
    void SetUp() override {
        // The source folders "src/Documents" and, inside it, "src/Documents/inner".
        MakeDirs(Path("to"));
        AddBackup("DOC", kRun, Path("src/Documents/work/plan.doc"), "plan");
        AddBackup("TXT", kRun, Path("src/Documents/notes.txt"), "notes");
        AddBackup("DOC", kRun, Path("src/Documents/inner/deep.doc"), "deep");
        AddSourceFolder(Path("src/Documents"));
        AddSourceFolder(Path("src/Documents/inner"));
    }
    // The default, Refuse, is the careful answer: a test that wants files skipped or replaced has
    // to say so. A catalogue that cannot be read fails the test but does not stop it, so the
    // request may then come back without source folders.
    CRestoreToRequest Request(std::vector<CRestoreToItem> items,
                              EExistingFiles existing = EExistingFiles::Refuse) {
        CRestoreToRequest request;
        request.folder = Path("to");
        request.backupFolder = Path("backup");
        request.items = std::move(items);
        request.existing = existing;
        auto catalogue = CCatalogue::Open(Db());
        EXPECT_TRUE(catalogue && SourceFoldersOf(*catalogue, request.sourceFolders));
        return request;
    }
    std::vector<CRestoreToItem> RunItems(const std::vector<std::string>& types) {
        std::vector<CRestoreToItem> items;
        auto catalogue = CCatalogue::Open(Db());
        EXPECT_TRUE(catalogue && ItemsOfRun(*catalogue, kRun, types, items));
        return items;
    }
    std::vector<CRestoreToItem> AllItems() { return RunItems({kAllTypes}); }
};

// Both ways of choosing files keep each path below the last part of the longest source folder
// that holds it, and nothing lands anywhere else.
TEST_F(RestoreToTest, FilesLandBelowTheLastPartOfTheirSourceFolder) {
    const CRestoreToReport byRun = RestoreToFolder(Request(RunItems({"DOC"})));
    EXPECT_EQ(byRun.restored, 2u);
    EXPECT_EQ(ReadFile(Path("to/Documents/work/plan.doc")), "plan");
    // deep.doc lies below both source folders. The longer one, "src/Documents/inner", decides, so
    // the file lands in "to/inner" and not in "to/Documents/inner".
    EXPECT_EQ(ReadFile(Path("to/inner/deep.doc")), "deep");
    EXPECT_FALSE(Exists(Path("to/Documents/notes.txt")));

    std::vector<CQueryRow> rows;
    auto catalogue = CCatalogue::Open(Db());
    ASSERT_TRUE(catalogue);
    ASSERT_TRUE(ListVersions(*catalogue, Path("src/Documents/notes.txt"), rows));
    ASSERT_EQ(rows.size(), 1u);
    const CRestoreToReport bySelection = RestoreToFolder(Request(ItemsOfRows({{0, CellsOfRow(rows[0])}})));
    EXPECT_EQ(bySelection.restored, 1u);
    EXPECT_EQ(ReadFile(Path("to/Documents/notes.txt")), "notes");
    // The exact set of names also catches a stray folder, such as "src", that single file checks
    // would miss.
    EXPECT_EQ(testsupport::FolderNames(Path("to")), (std::set<std::string>{"Documents", "inner"}));
    EXPECT_FALSE(Exists(Path("src/Documents/notes.txt")));
}

// An empty result means that the path has no place below the target: no source folder holds it, or
// it has an empty, "." or ".." part. "Documentsx" shows that whole parts are compared, and the
// slash behind "inner/" that a folder may be written either way.
TEST(PathBelowTargetTest, TableOfPaths) {
    const std::vector<std::string> folders = {"/home/ann/Documents", "/home/ann/Documents/inner/", "/srv"};
    const struct {
        const char* path;
        const char* below;
    } cases[] = {
        {"/home/ann/Documents/work/plan.doc", "Documents/work/plan.doc"},
        {"/home/ann/Documents/inner/x.doc", "inner/x.doc"},
        {"/home/ann/Documentsx/plan.doc", ""},
        {"/home/ann/Documents/../etc/passwd", ""},
        {"/home/ann/Documents/./a", ""},
        {"/home/ann/Documents//a", ""},
        {"/elsewhere/a.doc", ""},
        {"/srv/a.doc", "srv/a.doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathBelowTarget(c.path, folders), c.below) << c.path;
    // The root folder has no last part to keep, so the path goes below the target whole, without
    // its leading slash.
    EXPECT_EQ(PathBelowTarget("/etc/fstab", {"/"}), "etc/fstab");
}

// Files already there are counted first; without an answer nothing at all is written.
TEST_F(RestoreToTest, ExistingFilesNeedAnAnswer) {
    MakeDirs(Path("to/Documents/work"));
    WriteFile(Path("to/Documents/work/plan.doc"), "mine");
    const struct {
        EExistingFiles existing;
        std::size_t restored;
        const char* plan;
        bool notes;
    } cases[] = {
        {EExistingFiles::Refuse, 0, "mine", false},
        {EExistingFiles::Skip, 2, "mine", true},
        {EExistingFiles::Overwrite, 3, "plan", true},
    };
    // The order of the cases matters: Overwrite replaces "mine" and so has to come last. Removing
    // the other two files at the start of each round leaves plan.doc as the one existing file, so
    // the count is 1 each time, while 0, 2 or 3 files are restored.
    for (const auto& c : cases) {
        ::unlink(Path("to/Documents/notes.txt").c_str());
        ::unlink(Path("to/inner/deep.doc").c_str());
        const CRestoreToReport report = RestoreToFolder(Request(AllItems(), c.existing));
        EXPECT_EQ(report.existing, 1u);
        EXPECT_EQ(report.stoppedForExisting, c.existing == EExistingFiles::Refuse);
        EXPECT_EQ(report.restored, c.restored);
        EXPECT_EQ(ReadFile(Path("to/Documents/work/plan.doc")), c.plan);
        EXPECT_EQ(Exists(Path("to/Documents/notes.txt")), c.notes);
        EXPECT_TRUE(report.failed.empty());
    }
    // The Overwrite round left all three files in place, so the default Refuse now counts 3 and
    // writes nothing.
    EXPECT_EQ(RestoreToSummary(RestoreToFolder(Request(AllItems())), Path("to")),
              "Nothing restored: 3 files exist in " + Path("to") + " already (overwrite them or skip them)");
}

// A folder that cannot take the files is refused as a whole, before anything is read or written.
TEST_F(RestoreToTest, UnusableFoldersAreRefusedWithTheirReason) {
    MakeDirs(Path("elsewhere"));
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("link").c_str()), 0);
    WriteFile(Path("plainfile"), "");
    MakeDirs(Path("backup/restored"));
    const struct {
        std::string folder;
        const char* text;
    } cases[] = {
        {Path("missing"), kTargetMissingText},     {Path("link"), kTargetLinkText},
        {Path("plainfile"), kTargetNotFolderText}, {Path("backup/restored"), kTargetInBackupText},
        {Path("backup"), kTargetInBackupText},     {Path("backup/../backup/restored"), kTargetInBackupText},
    };
    // The link is refused although it leads to a usable folder. The path with ".." is recognised
    // as lying in the backup folder, so comparing the text alone would not do, yet the message
    // names each folder as it was given.
    for (const auto& c : cases) {
        CRestoreToRequest request = Request(AllItems());
        request.folder = c.folder;
        const CRestoreToReport report = RestoreToFolder(request);
        EXPECT_EQ(report.folderError, c.text + c.folder);
        EXPECT_EQ(report.restored, 0u);
    }
    EXPECT_TRUE(testsupport::FolderNames(Path("elsewhere")).empty());
    EXPECT_TRUE(testsupport::FolderNames(Path("backup/restored")).empty());
}

TEST_F(RestoreToTest, AReadOnlyFolderIsRefused) {
    // The temporary folder has to be passable for the unprivileged user, or the restore would not
    // get as far as "locked".
    ASSERT_EQ(::chmod(m_tmp.path().c_str(), 0755), 0);
    MakeDirs(Path("locked"));
    // Root may write in spite of mode 0555, so the restore below has to run without root's rights
    // to meet the refusal.
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
    CRestoreToRequest request = Request(AllItems());
    request.folder = Path("locked");
    const std::optional<std::string> error =
        testsupport::RunUnprivileged([&] { return RestoreToFolder(request).folderError; });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, kTargetReadOnlyText + Path("locked"));
}

// Rows that would lead outside the folder, or whose source folder is not known, are refused one by
// one with their reason; a file where a folder belongs stops only the files below it.
TEST_F(RestoreToTest, RowsThatCannotGoBelowTheFolderAreRefused) {
    // From "src/Documents/x" three steps up lead to the test's own folder, and so they would from
    // "to/Documents/x". Either way the file would come out as "escape.doc" beside "to", which is
    // checked below.
    AddBackup("DOC", kRun, Path("src/Documents/x/../../../escape.doc"), "escape");
    PlantBackup("DOC", kRun, "/nowhere/lost.doc", "lost");
    MakeDirs(Path("to/Documents"));
    WriteFile(Path("to/Documents/work"), "a file in the way");
    const CRestoreToReport report = RestoreToFolder(Request(AllItems()));
    EXPECT_EQ(report.restored, 2u);
    // The file in the way is named by its place in the target, the two rows without a place there
    // by their source path. The list is compared in order.
    EXPECT_EQ(report.failed, (std::vector<std::string>{
                                 Path("to/Documents/work/plan.doc") + ": " + kFileInTheWayReason,
                                 Path("src/Documents/x/../../../escape.doc") + ": " + kNotPlainPathReason,
                                 std::string("/nowhere/lost.doc: ") + kUnknownSourceReason,
                             }));
    EXPECT_FALSE(Exists(Path("escape.doc")));
    EXPECT_FALSE(Exists(Path("to/escape.doc")));
    EXPECT_EQ(ReadFile(Path("to/Documents/work")), "a file in the way");
    EXPECT_EQ(ReadFile(Path("to/inner/deep.doc")), "deep");
}

// Two source folders with the same last part send their files to one place: the first lands
// there, the second is refused with its reason instead of replacing it unseen, whatever the answer
// about existing files.
TEST_F(RestoreToTest, TwoFilesBoundForOnePlaceDoNotReplaceEachOther) {
    AddBackup("DOC", kRun, Path("other/Documents/work/plan.doc"), "another plan");
    AddSourceFolder(Path("other/Documents"));
    // The target is emptied for each answer, so nothing exists beforehand and even Refuse goes
    // ahead. Of the three DOC files, deep.doc and one plan.doc are restored.
    for (const EExistingFiles existing : {EExistingFiles::Refuse, EExistingFiles::Overwrite}) {
        SCOPED_TRACE(static_cast<int>(existing));
        std::filesystem::remove_all(Path("to"));
        MakeDirs(Path("to"));
        const CRestoreToReport report = RestoreToFolder(Request(RunItems({"DOC"}), existing));
        EXPECT_EQ(report.restored, 2u);
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_NE(report.failed[0].find(kSamePlaceText), std::string::npos) << report.failed[0];
        // Which of the two files comes first is left open; the refused one then has to be the
        // other, named by its source path.
        const std::string kept = ReadFile(Path("to/Documents/work/plan.doc"));
        EXPECT_TRUE(kept == "plan" || kept == "another plan") << kept;
        // The one refused is named by where it came from.
        const std::string refused = kept == "plan" ? "other" : "src";
        EXPECT_EQ(report.failed[0].rfind(Path(refused + "/Documents/work/plan.doc: "), 0), 0u)
            << report.failed[0];
    }
}

// A link planted below the folder is not followed: the file does not land where it points.
TEST_F(RestoreToTest, ALinkBelowTheFolderIsNotFollowed) {
    MakeDirs(Path("to/Documents"));
    MakeDirs(Path("elsewhere"));
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("to/Documents/work").c_str()), 0);
    const CRestoreToReport report = RestoreToFolder(Request(AllItems()));
    EXPECT_EQ(report.failed.size(), 1u);
    EXPECT_TRUE(testsupport::FolderNames(Path("elsewhere")).empty());
}

// The target may hold the backup folder (a stick's root, say): the files whose place below the target
// is the backup folder are refused, the others restored.
TEST_F(RestoreToTest, NothingGoesIntoABackupFolderTheTargetHolds) {
    MakeDirs(Path("to/Documents"));
    CRestoreToRequest request = Request(AllItems());
    // Only the request's idea of the backup folder changes; the copies are still read from
    // "backup". plan.doc and notes.txt would both land below "to/Documents" and are refused, while
    // deep.doc goes to "to/inner".
    request.backupFolder = Path("to/Documents");
    const CRestoreToReport report = RestoreToFolder(request);
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(ReadFile(Path("to/inner/deep.doc")), "deep");
    ASSERT_EQ(report.failed.size(), 2u);
    for (const std::string& line : report.failed)
        EXPECT_NE(line.find(kIntoBackupReason), std::string::npos) << line;
    EXPECT_TRUE(testsupport::FolderNames(Path("to/Documents")).empty());
}

TEST_F(RestoreToTest, NamesThatAreNotUtf8SurviveByteForByte) {
    const std::string name = "src/Documents/" + kAwkwardFolder + "/" + kAwkwardName;
    // Linux file names are plain bytes, so any conversion between the catalogue and the target
    // would change the name, and the file would not be found below.
    AddBackup("DOC", kRun, Path(name), "awkward");
    const CRestoreToReport report = RestoreToFolder(Request(AllItems()));
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(ReadFile(Path("to/Documents/" + kAwkwardFolder + "/" + kAwkwardName)), "awkward");
}

// Cancel stops between files: what was restored stays, whole.
TEST_F(RestoreToTest, CancelKeepsWhatWasRestored) {
    std::atomic<int> abort{0};
    // The callback sets the flag once a file is done, and a call with 0 done leaves it at 0. With
    // three items the stop falls after the first, plan.doc, so notes.txt must not appear.
    const CRestoreToReport report = RestoreToFolder(
        Request(AllItems()), [&](std::size_t done, std::size_t, std::uint64_t) { abort = done >= 1; },
        &abort);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(ReadFile(Path("to/Documents/work/plan.doc")), "plan");
    EXPECT_FALSE(Exists(Path("to/Documents/notes.txt")));
}

// A full disk stops the restore with its message and leaves no part of a file.
TEST_F(RestoreToTest, AFullDiskStopsTheRestore) {
    MakeDirs(Path("small"));
    if (::mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs";
    // The copy has 512 KiB and the mounted file system takes 64, so the disk fills up in the
    // middle of this file.
    AddBackup("DOC", kRun, Path("src/Documents/big.doc"), std::string(512 * 1024, 'x'));
    CRestoreToRequest request = Request(AllItems());
    request.folder = Path("small");
    const CRestoreToReport report = RestoreToFolder(request);
    // The folder has to be read before the unmount, which takes its contents away. The checks come
    // after it, so a failing one does not leave the mount behind.
    const bool big = Exists(Path("small/Documents/big.doc"));
    const std::set<std::string> names = testsupport::FolderNames(Path("small/Documents"));
    ::umount2(Path("small").c_str(), MNT_DETACH);
    EXPECT_EQ(report.folderError.rfind(kDiskFullText, 0), 0u) << report.folderError;
    EXPECT_FALSE(big);
    for (const std::string& n : names) EXPECT_EQ(n.find(".quillarc."), std::string::npos) << n;
}

}  // namespace
