/*
 * Keeps the list of source folders in step with the catalogue and lets the user pick folders,
 * including the backup folder. Adding a folder writes to the catalogue and then reads the whole
 * list again, while deleting takes out of the shown rows only as many as the catalogue reports
 * removed. Both folder choices go through AskFolder, which opens the browser at the desktop if one
 * can be found.
 */
#include "ui/logic/SourceFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalogue/SourceFolderList.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "settings/SupportSettings.h"

namespace {

// A non-empty HOME wins over the user database; the result is empty when neither gives a folder.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
    // checked. pw_dir points into `buffer`, and returning a std::string copies it before the
    // buffer is gone.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return std::string();
}

// The desktop named in user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/..." or ="/...".
std::string UserDirsDesktop(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
    const std::string folder =
        config != nullptr && *config == '/' ? std::string(config) : JoinPath(home, ".config");
    std::ifstream file(JoinPath(folder, "user-dirs.dirs"));
    const std::string key = "XDG_DESKTOP_DIR=";
    for (std::string line; std::getline(file, line);) {
        // The key must start the line, so commented-out entries are skipped. The first match
        // decides, since every path below returns.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/u", the value "$HOME/Desk" becomes "/home/u/Desk".
        if (value.compare(0, 5, "$HOME") == 0) return home + value.substr(5);
        return value.empty() || value.front() != '/' ? std::string() : value;
    }
    return std::string();
}

}  // namespace

// Candidates are tried in order: the environment variable, the user-dirs entry, then "Desktop"
// under home. The first that is an existing directory wins, and otherwise home is returned, which
// may be empty.
std::string BrowseStartFolder() {
    const std::string home = HomeFolder();
    std::vector<std::string> desktops;
    if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop != nullptr && *desktop == '/')
        desktops.emplace_back(desktop);
    if (!home.empty()) {
        desktops.push_back(UserDirsDesktop(home));
        desktops.push_back(JoinPath(home, "Desktop"));
    }
    for (const std::string& desktop : desktops)
        if (!desktop.empty() && IsDirectory(desktop)) return desktop;
    return home;
}

namespace {

// The log callback is optional; without one the line is dropped.
void Log(const CMainWindowContext& context, const std::string& line) {
    if (context.addLogLine) context.addLogLine(line);
}

// The browser's choice; cancelling and an empty path are both no choice.
std::optional<std::string> AskFolder(const CMainWindowContext& context) {
    std::optional<std::string> folder = context.prompts->BrowseForFolderAt(kBrowseTitle, BrowseStartFolder());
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
    // The list is read again after every outcome, so a folder already in the catalogue but not in
    // `rows` appears too.
    rows = FillSourceFolderList(context);
}

void DeleteSourceFolders(const CMainWindowContext& context, std::vector<std::string>& rows,
                         std::vector<int> selected) {
    if (selected.empty()) return;
    // Descending order is needed both for dropping repeats and for the erasing below.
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
    // The count is taken as the length of a prefix of `folders`. With rows 3 and 1 selected and a
    // count of 1, only row 3 leaves the list and the error message is shown.
    const std::size_t removed = RemoveSourceFolders(context.CataloguePath(), folders);
    // From the highest index down, so the indices still to go stay where they were.
    for (std::size_t i = 0; i < removed; ++i) rows.erase(rows.begin() + selected[i]);
    if (removed < folders.size()) context.prompts->ShowMessage(OkMessage(kSourceDatabaseErrorText));
}

std::optional<std::string> OnSelectBackupFolder(const CMainWindowContext& context) {
    const std::optional<std::string> folder = AskFolder(context);
    // Cancelling stores nothing, so the previous backup folder stays set.
    if (!folder) return std::nullopt;
    StoreBackupFolder(context.appFolder, *folder);
    return folder;
}
