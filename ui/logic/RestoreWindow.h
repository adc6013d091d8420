#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/Prompts.h"
#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/RecoveryReport.h"
#include "engine/manifest/Verify.h"
#include "engine/restore/Restore.h"
#include "platform/Clock.h"
#include "settings/TypeEntries.h"
#include "ui/logic/MainWindowStartup.h"
#include "ui/logic/ScheduleControls.h"

// What the restore window works with.
struct CRestoreWindowContext {
    std::string appFolder;          // holds Support.ini; ends in "/"
    std::string cataloguePath;      // the catalogue in the working folder
    IPrompts* prompts = nullptr;    // required
    const IClock* clock = nullptr;  // required: "today" for the date pickers
    // The companion service's lock file, held while the catalogue is rebuilt so that no scheduled
    // run records into it meanwhile; none: nothing is held.
    std::string lockFilePath;
};

// The restore window's context from the main window's.
CRestoreWindowContext RestoreContextOf(const CMainWindowContext& context);

// What the restore window shows once it is set up.
struct CRestoreWindowState {
    std::vector<std::string> backupDates;  // newest first
    std::vector<std::string> fileTypes;    // "*.*" first, then the catalogue's types
    int backupDateIndex = -1;              // the item shown; -1 when the list is empty
    int fileTypeIndex = -1;
    std::vector<CTypeEntry> typeTree;  // every entry of Support.ini, unticked
    CCalendarDate startDay;            // both pickers show today
    CCalendarDate endDay;
    bool queryByDate = false;
    bool pickersShown = false;
};

// The set-up, in order: both drop-down lists from the catalogue ("Exception!" once when it fails,
// and "*.*" is offered all the same), the type tree from Support.ini, today in both pickers, the
// pickers hidden and the "Query by Date" box clear.
CRestoreWindowState StartRestoreWindow(const CRestoreWindowContext& context);

// The query's controls as the window shows them.
struct CQueryControls {
    bool byDate = false;
    CCalendarDate startDay;
    CCalendarDate endDay;
    std::string fileType;       // the file-type list's text
    std::string namePart;       // "File name contains"
    bool everyMachine = false;  // "Show every machine's rows"
};

// Whether the catalogue holds several machines' rows (a server's), so the window offers every
// machine's rows and shows each row's machine.
bool HoldsManyMachines(const std::string& cataloguePath);

// The result list's column after the five of the query: the row's machine, shown only for a
// catalogue that holds several.
inline constexpr std::size_t kColumnHost = kResultColumns;
inline constexpr const char* kEveryMachineText = "Show every machine's rows";

// The query's conditions: the day range only with the box ticked (the whole start and end days),
// the type unless it is "*.*", the name piece unless it is empty.
CQueryFilter QueryFilterOf(const CQueryControls& controls);

// The result list's rows, held compactly: the two paths of every row in one buffer, each file type
// and backup stamp once. Row 0 is the top of the list: the row the query returned last.
class CResultRows {
public:
    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }

    // Adds a row the query returned; it becomes the new top row.
    void AddOnTop(const CQueryRow& row);
    void Clear();

    std::int64_t Id(std::size_t row) const { return At(row).id; }
    // A cell's text, as the operations take it: column 0 is the ID in decimal.
    std::string Cell(std::size_t row, std::size_t column) const;
    // The text of columns 1 to 4 and kColumnHost without a copy; empty for column 0.
    std::string_view CellView(std::size_t row, std::size_t column) const;
    CResultCells Cells(std::size_t row) const;

    // Removes rows first..last (top-row indices, inclusive).
    void RemoveRange(std::size_t first, std::size_t last);
    // Removes the rows at `removed` (top-row indices, any order; repeats and indices past the end
    // are ignored) in one pass, the others keeping their order.
    void RemoveRows(const std::vector<int>& removed);

private:
    struct Row {
        std::int64_t id;
        std::uint64_t offset;  // FilePath then BackupPath in m_bytes
        std::uint32_t filePathSize;
        std::uint32_t backupPathSize;
        std::uint32_t fileType;  // index into m_texts
        std::uint32_t backupDate;
        std::uint32_t host;
    };
    // Rows are kept in the order the query returned them, so the top row is the last one.
    const Row& At(std::size_t row) const { return m_rows[m_rows.size() - 1 - row]; }
    std::uint32_t Intern(const std::string& text, std::uint32_t& lastHit);

    std::vector<Row> m_rows;
    std::string m_bytes;
    std::vector<std::string> m_texts;
    std::unordered_map<std::string, std::uint32_t> m_textIndex;
    std::uint32_t m_lastType = UINT32_MAX;
    std::uint32_t m_lastDate = UINT32_MAX;
    std::uint32_t m_lastHost = UINT32_MAX;
};

// Runs the query into `rows` (emptied first). False when the catalogue failed: the rows read until
// then stay, and the window shows "Exception!".
bool FillResultRows(const CQueryFilter& filter, const std::string& cataloguePath, CResultRows& rows);

// The selected rows as the operations take them: from the top of the list down, each once, with
// their cells. `selected` holds top-row indices in any order.
std::vector<CResultRow> SelectedRows(const CResultRows& rows, std::vector<int> selected);

// The rows a delete removed (any order) as runs of neighbouring rows, the lowest run last, so
// each run can be taken out of the list without shifting one still to go. Pairs of first, last.
std::vector<std::pair<int, int>> RemovalRuns(std::vector<int> removed);

// Texts of the window's menu and of what its entries report.
inline constexpr const char* kShowVersionsText = "Show all versions";
inline constexpr const char* kVerifySetText = "Verify this backup set";
inline constexpr const char* kVerifyAllText = "Verify all backup sets";
inline constexpr const char* kRebuildText = "Rebuild catalogue from a backup folder...";
inline constexpr const char* kRebuildBrowseTitle = "Choose the backup folder to rebuild the catalogue from";
inline constexpr const char* kNoBackupFolderText =
    "No backup folder is set: choose one in the main window first";
inline constexpr const char* kServiceBusyText =
    "A backup run is under way; rebuild the catalogue when it has finished";
inline constexpr const char* kRunUnderWayText = "Please wait till backup complete";

// The result list's rows for the versions of one file (newest first, as the catalogue gives them),
// newest on top.
CResultRows VersionRows(const std::vector<CQueryRow>& newestFirst);

// BackupFolder of Support.ini: the folder verify checks.
std::string StoredBackupFolder(const CRestoreWindowContext& context);

// The box after a check of the copies or a rebuild: its sum, then the first `maxNamed` lines of what
// it reported (copies missing or damaged, sets without a manifest, lines skipped) and how many more.
std::string ReportText(const std::string& summary, const std::vector<std::string>& lines,
                       std::size_t maxNamed = 10);

// The box after a rebuild: "Catalogue rebuilt: " and its sum, or, when Cancel stopped it, that it
// stopped early and what it did until then; then its lines as ReportText gives them.
inline constexpr const char* kRebuildStoppedText = "Rebuild stopped early, the later sets were not read: ";
std::string RebuildReportText(const CRecoveryReport& report, const std::vector<std::string>& lines);
