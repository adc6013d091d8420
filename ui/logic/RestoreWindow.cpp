/*
 * Turns catalogue queries into a compact row list and turns the user's selections back into full
 * rows. Queried rows pass through FillResultRows into CResultRows, which stores them in arrival
 * order and counts row indices from the other end, so the last row read is row 0. SelectedRows
 * copies cells out by those indices. Removing rows shifts the indices below them, so a selection
 * must be resolved before anything is taken out of the list.
 */
#include "ui/logic/RestoreWindow.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "engine/catalogue/CatalogueLocation.h"
#include "settings/SupportSettings.h"

namespace {

// When the local time cannot be worked out, the result is a default-constructed date.
CCalendarDate Today(const IClock& clock) {
    const std::optional<LocalDateTime> now = ToLocal(clock.Now());
    if (!now) return CCalendarDate{};
    return CCalendarDate{now->year, now->month, now->day};
}

// Zero padding gives each day a fixed width, so 7 March 2024 becomes "2024-03-07" and text order
// matches date order.
std::string DayText(const CCalendarDate& day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

}  // namespace

CRestoreWindowContext RestoreContextOf(const CMainWindowContext& context) {
    // The lock file path stays empty here; a caller that wants the lock held during a rebuild must
    // set it on the result.
    return CRestoreWindowContext{
        context.appFolder, context.CataloguePath(), context.prompts, context.clock, {}};
}

CRestoreWindowState StartRestoreWindow(const CRestoreWindowContext& context) {
    CRestoreWindowState state;
    CRestoreChoices choices = ReadRestoreChoices(context.cataloguePath, *context.prompts);
    state.backupDates = std::move(choices.backupDates);
    state.fileTypes = std::move(choices.fileTypes);
    state.backupDateIndex = state.backupDates.empty() ? -1 : 0;
    state.fileTypeIndex = state.fileTypes.empty() ? -1 : 0;
    state.typeTree = ReadRestoreTypeTree(context.appFolder);
    state.startDay = state.endDay = Today(*context.clock);
    return state;
}

// Drops no condition itself: the days are filled in even when byDate is false, and the type is
// passed on even when it is "*.*".
CQueryFilter QueryFilterOf(const CQueryControls& controls) {
    CQueryFilter filter;
    filter.byDate = controls.byDate;
    filter.startDay = DayText(controls.startDay);
    filter.endDay = DayText(controls.endDay);
    filter.fileType = controls.fileType;
    filter.namePart = controls.namePart;
    filter.everyMachine = controls.everyMachine;
    return filter;
}

bool HoldsManyMachines(const std::string& cataloguePath) {
    CServerLocation server;
    // Only whether the path parses as a server location matters; the parsed parts are discarded.
    return ParseServerLocation(cataloguePath, server);
}

// Returns the index of `text` in m_texts, adding it when new. Each column passes its own
// `lastHit`, because sharing one between type, date and host would make it miss on nearly every
// call. UINT32_MAX means no text has been looked up yet.
std::uint32_t CResultRows::Intern(const std::string& text, std::uint32_t& lastHit) {
    // A query returns the rows of one run together, so the last text nearly always comes again.
    if (lastHit != UINT32_MAX && m_texts[lastHit] == text) return lastHit;
    // The current size is the index a new text will get: with three texts stored, a fourth is
    // mapped to 3 and then pushed to position 3. A known text keeps its old index.
    auto [it, added] = m_textIndex.try_emplace(text, static_cast<std::uint32_t>(m_texts.size()));
    if (added) m_texts.push_back(text);
    lastHit = it->second;
    return lastHit;
}

void CResultRows::AddOnTop(const CQueryRow& row) {
    Row r;
    r.id = row.id;
    // Must be read before the paths are appended. With 100 bytes in the buffer and paths of 20 and
    // 30 bytes, the offset is 100, the backup path starts at 120 and the next row at 150.
    r.offset = m_bytes.size();
    r.filePathSize = static_cast<std::uint32_t>(row.filePath.size());
    r.backupPathSize = static_cast<std::uint32_t>(row.backupPath.size());
    r.fileType = Intern(row.fileType, m_lastType);
    r.backupDate = Intern(row.backupDate, m_lastDate);
    r.host = Intern(row.host, m_lastHost);
    m_bytes += row.filePath;
    m_bytes += row.backupPath;
    m_rows.push_back(r);
}

// Replacing the whole object also resets the last-hit indices, which would otherwise point into an
// emptied m_texts.
void CResultRows::Clear() {
    *this = CResultRows();
}

// The view points into this object's own storage, so it must not be kept across AddOnTop or Clear.
// `row` must be below size(), as At does not check it.
std::string_view CResultRows::CellView(std::size_t row, std::size_t column) const {
    const Row& r = At(row);
    switch (column) {
        case kColumnFileType:
            return m_texts[r.fileType];
        case kColumnFilePath:
            return std::string_view(m_bytes).substr(r.offset, r.filePathSize);
        case kColumnBackupPath:
            return std::string_view(m_bytes).substr(r.offset + r.filePathSize, r.backupPathSize);
        case kColumnBackupDate:
            return m_texts[r.backupDate];
        case kColumnHost:
            return m_texts[r.host];
        default:
            return {};
    }
}

std::string CResultRows::Cell(std::size_t row, std::size_t column) const {
    if (column == kColumnId) return std::to_string(At(row).id);
    return std::string(CellView(row, column));
}

CResultCells CResultRows::Cells(std::size_t row) const {
    CResultCells cells;
    // kColumnHost equals kResultColumns, so the loop ends just before the machine column.
    for (std::size_t column = 0; column < kResultColumns; ++column) cells[column] = Cell(row, column);
    return cells;
}

void CResultRows::RemoveRange(std::size_t first, std::size_t last) {
    // A range reaching past the end is ignored whole, not cut to fit.
    if (first > last || last >= m_rows.size()) return;
    // Top-row indices count from the end of the stored order.
    const std::size_t storedFirst = m_rows.size() - 1 - last;
    // The ends swap when the order is reversed: of ten rows, top rows 2 to 4 are stored at 5 to 7.
    const std::size_t storedLast = m_rows.size() - 1 - first;
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(storedFirst),
                 m_rows.begin() + static_cast<std::ptrdiff_t>(storedLast) + 1);
    // The paths of removed rows stay in the buffer until the next query empties the list.
}

void CResultRows::RemoveRows(const std::vector<int>& removed) {
    // Marked by stored position first, so every remaining row moves once: removing runs one by one
    // moves the rows behind each run again for every run.
    std::vector<bool> gone(m_rows.size(), false);
    for (const int index : removed) {
        if (index >= 0 && static_cast<std::size_t>(index) < m_rows.size())
            gone[m_rows.size() - 1 - static_cast<std::size_t>(index)] = true;
    }
    // `kept` never overtakes `stored`, so compacting in place overwrites no row still to be read.
    // With five rows and 0 and 3 removed, stored positions 4 and 1 go, and 0, 2 and 3 move to 0, 1
    // and 2.
    std::size_t kept = 0;
    for (std::size_t stored = 0; stored < m_rows.size(); ++stored)
        if (!gone[stored]) m_rows[kept++] = m_rows[stored];
    m_rows.resize(kept);
}

bool FillResultRows(const CQueryFilter& filter, const std::string& cataloguePath, CResultRows& rows) {
    rows.Clear();
    return ReadRestoreQuery(filter, cataloguePath, [&rows](const CQueryRow& row) { rows.AddOnTop(row); });
}

std::vector<CResultRow> SelectedRows(const CResultRows& rows, std::vector<int> selected) {
    std::sort(selected.begin(), selected.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::vector<CResultRow> result;
    result.reserve(selected.size());
    for (const int index : selected) {
        if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) continue;
        result.push_back(CResultRow{index, rows.Cells(static_cast<std::size_t>(index))});
    }
    return result;
}

std::vector<std::pair<int, int>> RemovalRuns(std::vector<int> removed) {
    std::sort(removed.begin(), removed.end(), std::greater<>());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    std::vector<std::pair<int, int>> runs;
    for (const int index : removed) {
        // Going downwards, an index just below the current run extends it. For 3, 7, 4, 5 the
        // sorted order is 7, 5, 4, 3, which gives the runs (7, 7) and (3, 5).
        if (!runs.empty() && runs.back().first == index + 1)
            runs.back().first = index;
        else
            runs.emplace_back(index, index);
    }
    return runs;
}

CResultRows VersionRows(const std::vector<CQueryRow>& newestFirst) {
    CResultRows rows;
    // Each row added goes on top, so the oldest goes in first.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) rows.AddOnTop(*it);
    return rows;
}

std::string StoredBackupFolder(const CRestoreWindowContext& context) {
    return ReadBackupFolder(context.appFolder);
}

std::string ReportText(const std::string& summary, const std::vector<std::string>& lines,
                       std::size_t maxNamed) {
    std::string text = summary;
    // With twelve lines and a limit of ten, ten are listed and "... and 2 more" follows.
    const std::size_t shown = std::min(lines.size(), maxNamed);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + lines[i];
    if (lines.size() > shown) text += "\n... and " + std::to_string(lines.size() - shown) + " more";
    return text;
}

std::string RebuildReportText(const CRecoveryReport& report, const std::vector<std::string>& lines) {
    const std::string sum = DescribeRecovery(report);
    return ReportText(report.aborted ? kRebuildStoppedText + sum : "Catalogue rebuilt: " + sum, lines);
}
