/*
 * Turns catalogue rows or selected result rows into the items RestoreToFolder works through, each
 * a file path, its copy and its set's stamp. The catalogue readers append to the caller's list and
 * return false when a read fails. The source folders read here decide where each item lands below
 * the target.
 */
#include "engine/restore/RestoreToItems.h"

#include <algorithm>
#include <unordered_map>

bool ItemsOfRun(CCatalogue& catalogue, const std::string& stamp, const std::vector<std::string>& fileTypes,
                std::vector<CRestoreToItem>& items) {
    const bool everyType =
        fileTypes.empty() || std::find(fileTypes.begin(), fileTypes.end(), kAllTypes) != fileTypes.end();
    if (everyType) return ItemsOfQuery(catalogue, stamp, "", "", items);
    // Rows are appended type by type with no check for duplicates; when a later type fails, those
    // of the earlier types stay in `items`.
    for (const std::string& type : fileTypes) {
        const bool read = catalogue.ReadRestoreRows(
            type, stamp, [&](const std::string& filePath, const std::string& backupPath) {
                items.push_back({filePath, backupPath, stamp});
            });
        if (!read) return false;
    }
    return true;
}

std::vector<CRestoreToItem> ItemsOfRows(const std::vector<CResultRow>& selected) {
    std::vector<const CResultRow*> rows;
    for (const CResultRow& row : selected) rows.push_back(&row);
    // Sorts pointers into `selected`, so no row is copied; rows of equal index keep their
    // selection order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CResultRow* a, const CResultRow* b) { return a->index < b->index; });
    std::vector<CRestoreToItem> items;
    for (const CResultRow* row : rows)
        items.push_back(
            {row->cells[kColumnFilePath], row->cells[kColumnBackupPath], row->cells[kColumnBackupDate]});
    return items;
}

bool ItemsOfQuery(CCatalogue& catalogue, const std::string& stamp, const std::string& fileType,
                  const std::string& namePart, std::vector<CRestoreToItem>& items) {
    CQueryFilter filter;
    filter.fileType = fileType.empty() ? std::string(kAllTypes) : fileType;
    filter.namePart = namePart;
    // The query comes oldest run first: a later copy of the same file takes the earlier one's place.
    std::unordered_map<std::string, std::size_t> slot;
    const std::size_t first = items.size();
    const bool ok = catalogue.Query(filter, [&](const CQueryRow& row) {
        if (!stamp.empty() && row.backupDate != stamp) return;
        // `slot` holds positions in `items`: with 2 entries there before, a new file gets 2, and
        // its later copy overwrites items[2].
        const auto [it, added] = slot.emplace(row.filePath, items.size());
        if (added)
            items.push_back({row.filePath, row.backupPath, row.backupDate});
        else
            items[it->second] = {row.filePath, row.backupPath, row.backupDate};
    });
    // Only entries from `first` on were added or replaced, so cutting there restores the caller's
    // list.
    if (!ok) items.resize(first);
    return ok;
}

bool SourceFoldersOf(CCatalogue& catalogue, std::vector<std::string>& folders) {
    folders.clear();
    return catalogue.ReadSourceFolders([&](const std::string& folder) { folders.push_back(folder); });
}
