/*
 * Tells which entries of a backup folder are backup sets, by folder kind and name shape, and lists
 * them. ReadBackupSets completes the path with a slash and logs a failure, using the errno that
 * ListBackupSets leaves.
 */
#include "engine/manifest/SetListing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/manifest/SetFolder.h"
#include "platform/DirListing.h"

bool IsFolderEntry(int dirFd, const DirEntry& entry) {
    if (entry.kind == EntryKind::Directory) return true;
    if (entry.kind != EntryKind::Unknown) return false;
    FileInfo info;
    // Reached only when the listing gave no kind, so a stat is spent just on those entries.
    return LStatAt(dirFd, entry.name, info) && info.isDirectory && !info.isSymlink;
}

bool IsStampName(const std::string& name) {
    // A 'd' stands for one digit, anything else for itself; ranges are not checked, so "2026-99-99
    // 99-99-99" passes.
    static constexpr char kShape[] = "dddd-dd-dd dd-dd-dd";
    if (name.size() != sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

bool ListBackupSets(const std::string& backupFolder, std::vector<std::string>& stamps) {
    const int error = CBackupFolderFd(backupFolder).ListSets(stamps);
    // Set after the temporary folder object is destroyed, so its cleanup cannot overwrite the
    // code.
    errno = error;
    return error == 0;
}

bool ReadBackupSets(const std::string& folder, const CRecoveryLog& log, std::string& backupFolder,
                    std::vector<std::string>& stamps) {
    backupFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (ListBackupSets(backupFolder, stamps)) return true;
    if (log) log("Unable to read the backup folder: " + backupFolder + " (" + std::strerror(errno) + ")");
    return false;
}
