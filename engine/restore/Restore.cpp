#include "engine/restore/Restore.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/CaseFold.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/Path.h"

namespace {

PromptAnswer AskCaution(IPrompts& prompts) {
    return prompts.ShowMessage(YesNoQuestion(kRestoreCautionText, kRestoreCautionCaption));
}

void ShowOutcome(IPrompts& prompts, const CRestoreReport& report) {
    const bool failed = !report.failedTargets.empty();
    prompts.ShowMessage(OkMessage(RestoreOutcomeText(report.files, report.failedTargets),
                                  failed ? PromptIcon::Warning : PromptIcon::None));
}

// The selected rows from the top of the list down.
std::vector<const CResultRow*> InListOrder(const std::vector<CResultRow>& selected) {
    std::vector<const CResultRow*> rows;
    rows.reserve(selected.size());
    for (const CResultRow& row : selected) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CResultRow* a, const CResultRow* b) { return a->index < b->index; });
    return rows;
}

// The whole cell must be a decimal integer: a cell that is anything else must not delete some
// other record by reading only its leading digits.
std::optional<std::int64_t> ParseId(const std::string& cell) {
    std::int64_t id = 0;
    const char* first = cell.data();
    const char* last = first + cell.size();
    auto [end, ec] = std::from_chars(first, last, id, 10);
    if (cell.empty() || ec != std::errc() || end != last) return std::nullopt;
    return id;
}

// Case-insensitive order of the file-type list; "doc" and "DOC" keep a fixed order among themselves.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    const int order = CompareFoldedUtf8(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace

bool RestoreFile(std::string source, std::string target) {
    // Missing levels are made one by one from the level above. A level made here must not lead
    // anywhere else if something swaps it for a link meanwhile, so the copy then goes into the
    // folder that was opened, not into whatever its path names now.
    const std::string folder = DirName(target);
    if (folder.empty()) return CopyFileReplace(source, target).ok();
    int fd = -1;
    bool madeAny = false;
    if (OpenFoldersNoFollow(folder, 0777, fd, madeAny) != 0) return false;
    std::string into = target;
    if (madeAny) {
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        if (access(opened.c_str(), F_OK) == 0) into = JoinPath(opened, BaseName(target));
    }
    const bool ok = CopyFileReplace(source, into).ok();
    close(fd);
    return ok;
}

std::string RestoreOutcomeText(std::size_t files, const std::vector<std::string>& failedTargets) {
    if (failedTargets.empty()) return kRestoreCompleteText;
    std::string text = std::to_string(failedTargets.size()) + " of " + std::to_string(files) +
                       " files could not be restored:";
    const std::size_t shown = std::min(failedTargets.size(), kFailedTargetsShown);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + failedTargets[i];
    if (failedTargets.size() > shown) text += "\n...";
    return text;
}

std::string CatalogueErrorText(const std::string& reason) {
    return std::string(kDatabaseErrorText) + ": " + reason;
}

CRestoreReport RestoreByDate(const std::string& backupDate, const std::vector<CTypeEntry>& entries,
                             const std::string& cataloguePath, IPrompts& prompts) {
    CRestoreReport report;
    if (AskCaution(prompts) != PromptAnswer::Yes) return report;
    report.confirmed = true;
    if (backupDate.empty()) return report;

    std::size_t processedEntries = 0;
    // A catalogue failure ends the walk and is what the closing message reports: files restored
    // before it stay restored.
    std::string openError;
    if (std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath, &openError)) {
        for (const CTypeEntry& entry : entries) {
            if (!entry.checked || entry.text.empty()) continue;
            ++processedEntries;
            const std::string fileType = FileTypeOfPattern(ExtractTypePattern(entry.text));
            const bool read = catalogue->ReadRestoreRows(
                fileType, backupDate, [&](const std::string& filePath, const std::string& backupPath) {
                    ++report.files;
                    // A copy that is gone or held open for writing is skipped, and counted as not
                    // restored. The current file is never deleted first: the replacing copy keeps it
                    // until the backup is completely in its place.
                    if (!IsFilePresent(backupPath) || !RestoreFile(backupPath, filePath))
                        report.failedTargets.push_back(filePath);
                });
            if (!read) {
                report.catalogueError = catalogue->LastError();
                break;
            }
        }
    } else {
        report.catalogueError = openError.empty() ? std::string("cannot open the catalogue") : openError;
    }

    if (!report.catalogueError.empty())
        prompts.ShowMessage(OkMessage(CatalogueErrorText(report.catalogueError), PromptIcon::Warning));
    else if (processedEntries == 0)
        prompts.ShowMessage(OkMessage(kSelectTypesText));
    else
        ShowOutcome(prompts, report);
    return report;
}

CRestoreReport RestoreSelected(const std::vector<CResultRow>& selected, IPrompts& prompts) {
    CRestoreReport report;
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemQueryFirstText));
        return report;
    }
    if (AskCaution(prompts) != PromptAnswer::Yes) return report;
    report.confirmed = true;
    for (const CResultRow* row : InListOrder(selected)) {
        ++report.files;
        const std::string& target = row->cells[kColumnFilePath];
        if (!RestoreFile(row->cells[kColumnBackupPath], target)) report.failedTargets.push_back(target);
    }
    ShowOutcome(prompts, report);
    return report;
}

std::vector<int> DeleteSelected(const std::vector<CResultRow>& selected, const std::string& cataloguePath,
                                IPrompts& prompts) {
    std::vector<int> removed;
    if (prompts.ShowMessage(YesNoQuestion(kDeleteQuestionText, kDeleteQuestionCaption,
                                          PromptIcon::Question)) != PromptAnswer::Yes)
        return removed;
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemSelectedText));
        return removed;
    }
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    if (!catalogue) {
        prompts.ShowMessage(OkMessage(kDatabaseErrorText));
        return removed;
    }
    // Highest index first, so removing a row never shifts one still to be handled.
    std::vector<const CResultRow*> rows = InListOrder(selected);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const std::optional<std::int64_t> id = ParseId((*it)->cells[kColumnId]);
        if (!id || !catalogue->DeleteRow(*id)) {
            prompts.ShowMessage(OkMessage(kDatabaseErrorText));
            break;
        }
        removed.push_back((*it)->index);
    }
    return removed;
}

void OpenSelected(const std::vector<CResultRow>& selected, IPrompts& prompts) {
    if (selected.empty()) {
        prompts.ShowMessage(OkMessage(kNoItemQueryFirstText));
        return;
    }
    for (const CResultRow* row : InListOrder(selected))
        prompts.OpenWithDefaultProgram(row->cells[kColumnBackupPath]);
}

CRestoreChoices ReadRestoreChoices(const std::string& cataloguePath, IPrompts& prompts) {
    CRestoreChoices choices;
    // "*.*" comes first, so it is offered even when the catalogue cannot be read.
    choices.fileTypes.push_back(kAllTypes);
    std::vector<std::string> types;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    const bool ok = catalogue && catalogue->ReadBackupDates([&](const std::string& stamp) {
        choices.backupDates.push_back(stamp);
    }) && catalogue->ReadFileTypes([&](const std::string& type) { types.push_back(type); });
    catalogue.reset();
    std::stable_sort(types.begin(), types.end(), LessIgnoringCase);
    choices.fileTypes.insert(choices.fileTypes.end(), types.begin(), types.end());
    if (!ok) prompts.ShowMessage(OkMessage(kExceptionText));
    return choices;
}

std::vector<CTypeEntry> ReadRestoreTypeTree(const std::string& directory) {
    std::vector<CTypeEntry> tree;
    for (std::string& text : ReadTypeEntries(directory)) tree.push_back(CTypeEntry{std::move(text), false});
    return tree;
}

CQueryFilter MakeQueryFilter(bool byDate, TimeSeconds start, TimeSeconds end, std::string fileType,
                             std::string namePart) {
    CQueryFilter filter;
    filter.byDate = byDate;
    filter.startDay = FormatLocalTime(start, "%Y-%m-%d");
    filter.endDay = FormatLocalTime(end, "%Y-%m-%d");
    filter.fileType = std::move(fileType);
    filter.namePart = std::move(namePart);
    return filter;
}

bool ReadRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                      const std::function<void(const CQueryRow&)>& each) {
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath);
    return catalogue && catalogue->Query(filter, each);
}

std::vector<CQueryRow> RunRestoreQuery(const CQueryFilter& filter, const std::string& cataloguePath,
                                       IPrompts& prompts) {
    std::vector<CQueryRow> rows;
    const bool ok =
        ReadRestoreQuery(filter, cataloguePath, [&](const CQueryRow& row) { rows.push_back(row); });
    // The window puts each row it reads on top, so it shows them newest run first.
    std::reverse(rows.begin(), rows.end());
    if (!ok) prompts.ShowMessage(OkMessage(kExceptionText));
    return rows;
}

CResultCells CellsOfRow(const CQueryRow& row) {
    return CResultCells{std::to_string(row.id), row.fileType, row.filePath, row.backupPath, row.backupDate};
}

bool ListVersions(CCatalogue& catalogue, const std::string& sourcePath, std::vector<CQueryRow>& versions) {
    versions.clear();
    return catalogue.ReadVersions(sourcePath, [&](const CQueryRow& row) { versions.push_back(row); });
}
