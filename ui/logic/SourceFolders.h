#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/logic/MainWindowStartup.h"

inline constexpr const char* kBrowseTitle = "Browse";
inline constexpr const char* kFolderExistsText = "This folder exists in the table";
inline constexpr const char* kCannotAccessDbText = "Cannot access DB";
inline constexpr const char* kSourceDatabaseErrorText = "Database error";

// Where the folder browser opens: the user's desktop folder when there is one ($XDG_DESKTOP_DIR,
// else the desktop of user-dirs.dirs, else ~/Desktop), otherwise the home folder.
std::string BrowseStartFolder();

// The source-folder list rebuilt from the catalogue: the last folder the catalogue returns is the
// top row. "Database error" goes to the log when the catalogue cannot be read; rows read before
// that stay.
std::vector<std::string> FillSourceFolderList(const CMainWindowContext& context);

// Add Source Folder: asks for a folder and stores it unless it is already there, then rebuilds
// `rows`. Cancelling the browser changes nothing.
void OnAddSourceFolder(const CMainWindowContext& context, std::vector<std::string>& rows);

// The Delete key on the source-folder list: removes the selected rows (indices into `rows`) from
// the catalogue and from `rows`, from the highest index down. A failing catalogue step stops the
// walk with "Database error": rows handled before stay removed, the rest stay.
void DeleteSourceFolders(const CMainWindowContext& context, std::vector<std::string>& rows,
                         std::vector<int> selected);

// Select Backup Folder: asks for a folder and stores it as BackupFolder. The new text of edit
// 1002, or nullopt when the browser was cancelled (nothing changes then).
std::optional<std::string> OnSelectBackupFolder(const CMainWindowContext& context);
