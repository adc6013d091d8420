#include "ui/logic/SourceFolders.h"

#include <algorithm>
#include <functional>

#include "engine/Catalogue.h"
#include "settings/ProfileFile.h"

namespace {

void Log(const CMainWindowContext& context, const std::string& line) {
    if (context.addLogLine) context.addLogLine(line);
}

// The browser's choice; cancelling and an empty path are both no choice.
std::optional<std::string> AskFolder(const CMainWindowContext& context) {
    std::optional<std::string> folder = context.prompts->BrowseForFolder(kBrowseTitle);
    if (!folder || folder->empty()) return std::nullopt;
    return folder;
}

}  // namespace

std::vector<std::string> FillSourceFolderList(const CMainWindowContext& context) {
    std::vector<std::string> returned;
    const std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.CataloguePath());
    const bool read = catalogue && catalogue->ReadSourceFolders(
                                       [&](const std::string& folder) { returned.push_back(folder); });
    if (!read) Log(context, kSourceDatabaseErrorText);
    // Each folder goes in as the new top row.
    return std::vector<std::string>(returned.rbegin(), returned.rend());
}

void OnAddSourceFolder(const CMainWindowContext& context, std::vector<std::string>& rows) {
    const std::optional<std::string> folder = AskFolder(context);
    if (!folder) return;

    bool ok = false;
    if (const std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.CataloguePath())) {
        const std::optional<bool> exists = catalogue->SourceFolderExists(*folder);
        if (exists && *exists) {
            context.prompts->ShowMessage(OkMessage(kFolderExistsText));
            ok = true;
        } else if (exists) {
            ok = catalogue->InsertSourceFolder(*folder);
        }
    }
    if (!ok) Log(context, kCannotAccessDbText);
    rows = FillSourceFolderList(context);
}

void DeleteSourceFolders(const CMainWindowContext& context, std::vector<std::string>& rows,
                         std::vector<int> selected) {
    if (selected.empty()) return;
    std::sort(selected.begin(), selected.end(), std::greater<>());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());

    const std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(context.CataloguePath());
    for (const int index : selected) {
        if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) continue;
        if (!catalogue || !catalogue->DeleteSourceFolder(rows[static_cast<std::size_t>(index)])) {
            context.prompts->ShowMessage(OkMessage(kSourceDatabaseErrorText));
            return;
        }
        rows.erase(rows.begin() + index);
    }
}

std::optional<std::string> OnSelectBackupFolder(const CMainWindowContext& context) {
    const std::optional<std::string> folder = AskFolder(context);
    if (!folder) return std::nullopt;
    CProfileFile profile(context.SupportIniPath());
    profile.SetSection("Support");
    profile.WriteString("BackupFolder", *folder);
    return folder;
}
