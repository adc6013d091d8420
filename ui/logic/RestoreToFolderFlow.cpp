/*
 * Restores chosen backup items into a folder the user picks. RunItemsForFolder and
 * SelectedItemsForFolder build the item list, from a whole run by file type or from selected rows,
 * and RestoreItemsToFolder takes it from there. That one restores in up to two passes: the first
 * stops if files are in the way, and the second runs only after the user has chosen to overwrite
 * or skip them.
 */
#include "ui/logic/RestoreToFolderFlow.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/restore/RestoreToItems.h"

namespace {

std::string ClosingText(const CRestoreToReport& report, const std::string& folder) {
    std::string text = RestoreToSummary(report, folder);
    // Caps the list so the message box stays readable. If the limit were 10, then 12 failures
    // would give ten lines and "... and 2 more". As shown is never above the size, the subtraction
    // cannot wrap.
    const std::size_t shown = std::min(report.failed.size(), kFailedTargetsShown);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + report.failed[i];
    if (report.failed.size() > shown)
        text += "\n... and " + std::to_string(report.failed.size() - shown) + " more";
    return text;
}

}  // namespace

std::string ExistingFilesText(std::size_t existing, const std::string& folder) {
    return std::to_string(existing) + (existing == 1 ? " file exists" : " files exist") + " in " + folder +
           " already.\nYes overwrites them, No keeps them and restores the others, Cancel restores "
           "nothing.";
}

CRestoreToReport RestoreItemsToFolder(std::vector<CRestoreToItem> items, const CRestoreWindowContext& context,
                                      const RestoreRunner& run) {
    IPrompts& prompts = *context.prompts;
    CRestoreToReport report;
    const std::optional<std::string> folder = prompts.BrowseForFolder(kRestoreToBrowseTitle);
    // Leaving the folder dialog without a choice returns an empty report and shows no message.
    if (!folder) return report;
    CRestoreToRequest request;
    request.folder = *folder;
    request.backupFolder = StoredBackupFolder(context);
    request.items = std::move(items);
    {
        // The block closes the catalogue before the restore starts; the source folders have been
        // read into the request by then.
        std::string error;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.cataloguePath, &error);
        if (!catalogue || !SourceFoldersOf(*catalogue, request.sourceFolders)) {
            prompts.ShowMessage(OkMessage(CatalogueErrorText(catalogue ? catalogue->LastError() : error),
                                          PromptIcon::Warning));
            return report;
        }
    }
    // Captures by reference, so the second call sees the changed request.existing and replaces the
    // first report completely. The report is read straight after each call, so the runner must not
    // return before its job has ended.
    const auto restore = [&] {
        run([&](const auto& progress, const std::atomic<int>* abort) {
            // The restore also reports a byte count, which is dropped here because the runner's
            // progress takes only the files done and the total.
            report = RestoreToFolder(
                request, [&](std::size_t done, std::size_t total, std::uint64_t) { progress(done, total); },
                abort);
        });
    };
    // Without files in the way this is the whole restore; with some it writes nothing and counts them.
    restore();
    if (report.stoppedForExisting) {
        switch (prompts.ShowMessage(YesNoCancelQuestion(ExistingFilesText(report.existing, request.folder),
                                                        kExistingFilesCaption, PromptIcon::Warning))) {
            case PromptAnswer::Yes:
                request.existing = EExistingFiles::Overwrite;
                break;
            case PromptAnswer::No:
                request.existing = EExistingFiles::Skip;
                break;
            default:
                // Returns a fresh report, not the one marked stoppedForExisting, so the caller
                // sees the same result as when no folder was chosen.
                return CRestoreToReport{};
        }
        restore();
    }
    // A restore the user cancelled counts as incomplete too and closes with the warning icon, like
    // one with failures.
    const bool whole = report.folderError.empty() && report.failed.empty() && !report.cancelled;
    prompts.ShowMessage(
        OkMessage(ClosingText(report, request.folder), whole ? PromptIcon::None : PromptIcon::Warning));
    return report;
}

bool RunItemsForFolder(const std::string& backupDate, const std::vector<CTypeEntry>& entries,
                       const CRestoreWindowContext& context, std::vector<CRestoreToItem>& items) {
    std::vector<std::string> types;
    // Ticked entries with no text are passed over, so ticking only such entries ends in the same
    // message as ticking none.
    for (const CTypeEntry& entry : entries)
        if (entry.checked && !entry.text.empty())
            types.push_back(FileTypeOfPattern(ExtractTypePattern(entry.text)));
    if (backupDate.empty() || types.empty()) {
        context.prompts->ShowMessage(OkMessage(kSelectTypesText));
        return false;
    }
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.cataloguePath, &error);
    // The type filter is applied by the catalogue query. If the open fails, ItemsOfRun is not
    // called and the message uses error instead of LastError.
    if (!catalogue || !ItemsOfRun(*catalogue, backupDate, types, items)) {
        context.prompts->ShowMessage(
            OkMessage(CatalogueErrorText(catalogue ? catalogue->LastError() : error), PromptIcon::Warning));
        return false;
    }
    return true;
}

bool SelectedItemsForFolder(const std::vector<CResultRow>& selected, const CRestoreWindowContext& context,
                            std::vector<CRestoreToItem>& items) {
    if (selected.empty()) {
        context.prompts->ShowMessage(OkMessage(kNoItemQueryFirstText));
        return false;
    }
    // Replaces whatever items held before. The rows are enough to build the items, so the
    // catalogue is not opened here.
    items = ItemsOfRows(selected);
    return true;
}
