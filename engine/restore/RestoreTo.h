#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/restore/Restore.h"

// Restoring into a folder the user picks, beside the current files instead of over them. Each file
// goes to <folder>/<last part of its source folder>/<its path below that source folder>, so
// "/home/ann/Documents/work/plan.doc" of the source folder "/home/ann/Documents" lands in
// "<folder>/Documents/work/plan.doc". Nothing is ever written outside the folder: it is opened
// without following a link, and every folder below it is made and opened the same way.

// One file to bring back: its original path, its copy and the copy's set.
struct CRestoreToItem {
    std::string filePath;
    std::string copy;
    std::string stamp;
};

// What to do with files that are already there under the names the restore would give.
enum class EExistingFiles {
    Refuse,     // count them and restore nothing at all when there are any
    Overwrite,  // replace them (atomically: each stays as it was when its copy fails)
    Skip,       // keep them and restore the others
};

// Where `filePath` goes below the folder: the last part of the longest of `sourceFolders` that holds
// it, then the rest of its path. Empty when none holds it, or when a part of the path is empty, "."
// or "..".
std::string PathBelowTarget(const std::string& filePath, const std::vector<std::string>& sourceFolders);

// The messages of a restore into a folder.
inline constexpr const char* kTargetMissingText = "The folder to restore into does not exist: ";
inline constexpr const char* kTargetLinkText =
    "The folder to restore into is a link; choose the folder it leads to: ";
inline constexpr const char* kTargetNotFolderText = "The place to restore into is not a folder: ";
inline constexpr const char* kTargetReadOnlyText = "The folder to restore into cannot be written: ";
inline constexpr const char* kTargetInBackupText =
    "The folder to restore into lies in the backup folder; choose one outside it: ";
inline constexpr const char* kDiskFullText = "The disk is full; the restore stopped at: ";
inline constexpr const char* kUnknownSourceReason =
    "its source folder is not known here (the catalogue was rebuilt, or the folder was removed)";
inline constexpr const char* kNotPlainPathReason = "its recorded path is no plain absolute path";
inline constexpr const char* kSamePlaceText = "another file of this restore goes to the same place";
inline constexpr const char* kFileInTheWayReason = "a file stands where one of its folders belongs";
inline constexpr const char* kFolderInTheWayReason = "a folder stands under its name";
inline constexpr const char* kIntoBackupReason = "its folder would be the backup folder";
inline constexpr const char* kCopyUnreadableReason = "its backup copy cannot be read";

struct CRestoreToRequest {
    std::string folder;        // where the files go; must exist
    std::string backupFolder;  // the folder the sets are in: nothing is restored into it
    std::vector<CRestoreToItem> items;
    std::vector<std::string> sourceFolders;  // the catalogue's source folders
    EExistingFiles existing = EExistingFiles::Refuse;
};

struct CRestoreToReport {
    std::string folderError;  // the folder could not be used, or the disk filled: the message
    std::size_t files = 0;    // items handed in
    std::size_t restored = 0;
    std::size_t existing = 0;         // files that stood under their names already
    std::size_t skipped = 0;          // of those, kept as they were
    bool stoppedForExisting = false;  // Refuse met existing files: nothing was restored
    bool cancelled = false;           // stopped by the abort flag: what was restored stays
    std::vector<std::string> failed;  // "<path>: <reason>", in order
};

// Called after each file with how many of how many are done and the bytes restored so far.
using RestoreToProgress = std::function<void(std::size_t done, std::size_t total, std::uint64_t bytes)>;

// Restores the request's items in order. Every copy is reached from the backup folder without a link
// and read only when no process holds it open for writing; each file is written under a temporary
// or no name and named only when complete, so it appears whole or not at all. A full disk stops the
// restore. The folder's file system is flushed at the end.
CRestoreToReport RestoreToFolder(const CRestoreToRequest& request, const RestoreToProgress& progress = {},
                                 const std::atomic<int>* abortFlag = nullptr);

// The closing line: "Restored N of M files into F" and the skipped, failed and existing counts.
std::string RestoreToSummary(const CRestoreToReport& report, const std::string& folder);
