#include "ui/logic/SourceFolders.h"

#include <algorithm>
#include <functional>

#include "engine/catalogue/SourceFolderList.h"
#include "settings/SupportSettings.h"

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
    if (!ReadSourceFolderList(context.CataloguePath(), returned)) Log(context, kSourceDatabaseErrorText);
    // Each folder goes in as the new top row.
    return std::vector<std::string>(returned.rbegin(), returned.rend());
}

void OnAddSourceFolder(const CMainWindowContext& context, std::vector<std::string>& rows) {
    const std::optional<std::string> folder = AskFolder(context);
    if (!folder) return;

    switch (AddSourceFolder(context.CataloguePath(), *folder)) {
        case EAddSourceFolder::Added:
            break;
        case EAddSourceFolder::AlreadyThere:
            context.prompts->ShowMessage(OkMessage(kFolderExistsText));
            break;
        case EAddSourceFolder::CatalogueError:
            Log(context, kCannotAccessDbText);
            break;
    }
    rows = FillSourceFolderList(context);
}

void DeleteSourceFolders(const CMainWindowContext& context, std::vector<std::string>& rows,
                         std::vector<int> selected) {
    if (selected.empty()) return;
    std::sort(selected.begin(), selected.end(), std::greater<>());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    selected.erase(std::remove_if(selected.begin(), selected.end(),
                                  [&](int index) {
                                      return index < 0 || static_cast<std::size_t>(index) >= rows.size();
                                  }),
                   selected.end());
    if (selected.empty()) return;

    std::vector<std::string> folders;
    for (const int index : selected) folders.push_back(rows[static_cast<std::size_t>(index)]);
    const std::size_t removed = RemoveSourceFolders(context.CataloguePath(), folders);
    // From the highest index down, so the indices still to go stay where they were.
    for (std::size_t i = 0; i < removed; ++i) rows.erase(rows.begin() + selected[i]);
    if (removed < folders.size()) context.prompts->ShowMessage(OkMessage(kSourceDatabaseErrorText));
}

std::optional<std::string> OnSelectBackupFolder(const CMainWindowContext& context) {
    const std::optional<std::string> folder = AskFolder(context);
    if (!folder) return std::nullopt;
    StoreBackupFolder(context.appFolder, *folder);
    return folder;
}
