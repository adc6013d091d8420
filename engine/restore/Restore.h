#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/Prompts.h"
#include "engine/catalogue/Catalogue.h"
#include "engine/restore/PrivateCopy.h"
#include "platform/Clock.h"
#include "settings/TypeEntries.h"

// The restore window's operations, over plain inputs: the window hands in what its controls hold
// and applies what comes back. Every message goes through the prompts.

// Texts of the restore window's messages.
inline constexpr const char* kRestoreCautionText =
    "Restore operation will overwrite your current existing files, are you sure to continue?";
inline constexpr const char* kRestoreCautionCaption = "Caution";
inline constexpr const char* kSelectTypesText = "Please select files type you want to restore";
inline constexpr const char* kRestoreCompleteText = "Restore complete";
inline constexpr const char* kNoItemQueryFirstText =
    "No Item Selected, please Query first, then select files you want to restore in list";
inline constexpr const char* kDeleteQuestionText = "Delete selected records ?";
inline constexpr const char* kDeleteQuestionCaption = "Delete";
inline constexpr const char* kNoItemSelectedText = "No Item Selected";
inline constexpr const char* kDatabaseErrorText = "Database error";
inline constexpr const char* kExceptionText = "Exception!";
// The file-type list's entry that stands for every type.
inline constexpr const char* kAllTypes = "*.*";

// Target paths named in the message about failed restores; more are shown as "...".
inline constexpr std::size_t kFailedTargetsShown = 5;

// Copies the backup copy `source` (a path, links followed) back to `target`, first creating the target's
// folders one level at a time from the root down (existing ones simply fail). An existing file at `target` is
// replaced atomically and stays as it was when the copy fails. True when the copy worked.
bool RestoreFile(std::string source, std::string target);

// Columns of a result row.
enum ResultColumn : std::size_t {
    kColumnId = 0,
    kColumnFileType = 1,
    kColumnFilePath = 2,
    kColumnBackupPath = 3,
    kColumnBackupDate = 4,
};
inline constexpr std::size_t kResultColumns = 5;
using CResultCells = std::array<std::string, kResultColumns>;

// One selected row of the result list: its index in the list and its cell texts.
struct CResultRow {
    int index = 0;
    CResultCells cells;
};

// What a restore did. The window changes nothing afterwards; callers may log it.
struct CRestoreReport {
    bool confirmed = false;                  // the user answered Yes to the Caution question
    std::size_t files = 0;                   // rows whose copy was attempted or found absent
    std::vector<std::string> failedTargets;  // every target that was not restored, in order
    std::string catalogueError;              // the catalogue's own words when it failed; empty otherwise
    std::size_t unknownTargets = 0;          // targets this machine did not back up, asked about first
    bool declined = false;                   // the user answered No to those: nothing was restored
};

// The closing message of a restore: "Restore complete" when nothing failed, otherwise how many of
// how many files could not be restored and the first few targets.
std::string RestoreOutcomeText(std::size_t files, const std::vector<std::string>& failedTargets);

// The message of a restore that the catalogue failed: "Database error: " and the catalogue's words.
std::string CatalogueErrorText(const std::string& reason);

// Both restores, after the Caution question: a row whose target is no plain absolute path of the
// copy's file is not restored and counts as failed. Targets outside every source folder of the
// catalogue, or of a set that its own runs did not make (or that a rebuild read from the disk), are
// named in one more question (first kFailedTargetsShown of them, then how many more); unless the
// answer is Yes nothing at all is restored and nothing more is shown. A copy is read only when it
// is reached from the backup folder without a link (see OpenBackupCopy) and no process holds it
// open for writing; otherwise it counts as failed.

// Restore every backed-up file of the ticked types from one backup run. `backupDate` is the text
// of the backup-date list (empty: nothing is done after the question); `entries` the type tree.
// A catalogue that cannot be opened ends it with "Database error: ..."; one that fails part way
// does too, after the rows read until then were restored.
CRestoreReport RestoreByDate(const std::string& backupDate, const std::vector<CTypeEntry>& entries,
                             const std::string& cataloguePath, IPrompts& prompts);

// Restore the selected result rows (cell 3 copied back to cell 2), in list order. The catalogue
// tells which targets are known; when it cannot be read, nothing is restored ("Database error: ...").
CRestoreReport RestoreSelected(const std::vector<CResultRow>& selected, const std::string& cataloguePath,
                               IPrompts& prompts);

// Delete the catalogue records of the selected rows, from the highest list index to the lowest.
// Returns the list indices the window must remove, in the order they were removed. A failure
// stops the walk with "Database error": the failing row and those still to be handled stay.
std::vector<int> DeleteSelected(const std::vector<CResultRow>& selected, const std::string& cataloguePath,
                                IPrompts& prompts);

// Open the backup copy (cell 3) of every selected row with its default program, in list order. The
// program gets a private read-only copy of it in `privateFolder` (see MakePrivateCopy), never the
// copy in the backup: that may be shared by several sets, and an editor saving into it would change
// them all. A copy that cannot be reached from the backup folder without a link, or not copied, is
// not handed over; such copies are named in one message afterwards.
void OpenSelected(const std::vector<CResultRow>& selected, IPrompts& prompts,
                  const std::string& privateFolder = PrivateOpenFolder());

// The message naming the copies that were not opened.
inline constexpr const char* kNotOpenedText = "These backup copies were not opened:";

// The restore window's drop-down lists, in the order they show their items.
struct CRestoreChoices {
    std::vector<std::string> backupDates;  // newest first
    std::vector<std::string> fileTypes;    // "*.*" first, then the distinct types, case-insensitively sorted
};

// Reads both lists from the catalogue; on a failure shows "Exception!" once and keeps what was read.
CRestoreChoices ReadRestoreChoices(const std::string& cataloguePath, IPrompts& prompts);

// The type tree of the restore window: every entry of Support.ini in `directory`, unticked.
std::vector<CTypeEntry> ReadRestoreTypeTree(const std::string& directory);

// The query's conditions from the window's controls: the days of `start` and `end` (local time,
// their time of day plays no role), the file-type list's text and the name text.
CQueryFilter MakeQueryFilter(bool byDate, TimeSeconds start, TimeSeconds end, std::string fileType,
                             std::string namePart);

// Runs the query, handing each row to `each` in the catalogue's order (oldest backup run first).
// False when the catalogue failed; the rows handed over until then stay handed over.
bool ReadRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                      const std::function<void(const CQueryRow&)>& each);

// Runs the query and returns the rows in the order the result list shows them: newest backup run
// first. On a failure shows "Exception!" and returns the rows read until then.
std::vector<CQueryRow> RunRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                                       IPrompts& prompts);

// The cell texts of a query row: ID in decimal, FileType, FilePath, BackupPath, BackupDate.
CResultCells CellsOfRow(const CQueryRow& row);

// Every backed-up copy of one source file, newest first, as rows of the restore query.
bool ListVersions(CCatalogue& catalogue, const std::string& sourcePath, std::vector<CQueryRow>& versions);
