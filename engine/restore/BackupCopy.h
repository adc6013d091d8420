#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

struct CSourceMetadata;

// Reaching a backup copy without trusting the backup disk. A copy's path is
// <backup folder>/<stamp>/<type>/<name>: the backup folder is the user's own choice and is taken as
// it is (it may well be a link, to a mount point for example), but the set's folder, its type folder
// and the copy are on the disk, where anyone who can write to it may have put a link in their place.

// Opens the copy `backupPath` of the set `stamp` for reading. The folder above the stamp is opened
// as any path; the stamp's folder, the type folder and the copy are opened from there without
// following links, and the copy must be a regular file. Returns the descriptor (the caller closes
// it), or -1 with errno set: EINVAL when the path is not of that shape or names another stamp,
// ELOOP or ENOTDIR for a link, EINVAL for a copy that is not a regular file.
int OpenBackupCopy(std::string_view backupPath, std::string_view stamp);

// OpenBackupCopy for many copies in turn: the type folder of the last one stays open, so the copies
// of one type folder cost one open each (a restore of a set reads its copies type by type).
class CBackupCopyReader {
public:
    // With `st`, the copy's status as the open found it (saves the caller a look of its own).
    int Open(std::string_view backupPath, std::string_view stamp, struct stat* st = nullptr);

private:
    std::string m_typeFolder;
    CFd m_typeFd;
};

// Whether the copy can be reached as OpenBackupCopy reaches it (and so may be handed to another
// program by its path).
bool IsReachableBackupCopy(std::string_view backupPath, std::string_view stamp);

// Copies the open copy `sourceFd` back to `target` as RestoreFile does (missing folders made one
// level at a time, an existing file replaced atomically and kept as it was when the copy fails).
// The data is read from that very file, whatever its path names meanwhile. With `metadata`, the
// file gets the source's mode and time (and owner and group, for root) before it takes the target's
// place (see ApplySourceMetadata). True when it worked.
bool RestoreFileFrom(int sourceFd, const std::string& target, const CSourceMetadata* metadata = nullptr);
