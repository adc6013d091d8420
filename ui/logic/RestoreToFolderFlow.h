#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/Prompts.h"
#include "engine/restore/RestoreTo.h"
#include "ui/logic/RestoreWindow.h"

// The restore window's restores into a folder the user picks, for a whole backup run by type and for
// the selected rows: the folder is asked for, files already there are counted and asked about
// (saying how many) before anything is written, and one box at the end says what happened.

inline constexpr const char* kRestoreRunToFolderText = "Restore this backup run to a folder...";
inline constexpr const char* kRestoreSelectedToFolderText = "Restore selected files to a folder...";
inline constexpr const char* kRestoreToBrowseTitle = "Choose the folder to restore into";
inline constexpr const char* kExistingFilesCaption = "Files exist";

// The question about existing files: how many, where, and what each answer does.
std::string ExistingFilesText(std::size_t existing, const std::string& folder);

// Runs the restore given to it, away from the window and behind a progress dialog with Cancel; the
// restore reports done of total and stops soon after the flag is set.
using RestoreRunner =
    std::function<void(const std::function<void(const std::function<void(std::uint64_t, std::uint64_t)>&,
                                                const std::atomic<int>*)>&)>;

// The whole flow for `items` (from ItemsOfRun or ItemsOfRows). Nothing is shown but "Database
// error: ..." when the catalogue's source folders cannot be read. Returns the last restore's report
// (empty when the user chose no folder or closed the question).
CRestoreToReport RestoreItemsToFolder(std::vector<CRestoreToItem> items, const CRestoreWindowContext& context,
                                      const RestoreRunner& run);

// The items of the restore window's two ways: the ticked types of the run `backupDate`, the
// selected rows. Empty lists (no run, nothing ticked, nothing selected) are answered with the
// window's usual messages, and the catalogue's failure with "Database error: ...".
bool RunItemsForFolder(const std::string& backupDate, const std::vector<CTypeEntry>& entries,
                       const CRestoreWindowContext& context, std::vector<CRestoreToItem>& items);
bool SelectedItemsForFolder(const std::vector<CResultRow>& selected, const CRestoreWindowContext& context,
                            std::vector<CRestoreToItem>& items);
