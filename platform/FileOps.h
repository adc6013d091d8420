#pragma once

#include <string>

// File-presence test: true when `path` is a regular file that can be opened for reading now and
// that no process holds open for writing. Folders, missing or unreadable files, FIFOs, sockets and
// devices are absent. Never blocks.
bool IsFilePresent(const std::string& path);

enum class CopyStatus {
    Ok,
    TargetExists,      // no-replace copy only: the final name is taken
    SourceUnreadable,  // the source could not be opened for reading, or is not a regular file
    SourceChanged,     // the source changed while it was copied; nothing was kept
    Failed,            // anything else (disk full, target folder missing, ...); see error
};

struct CopyResult {
    CopyStatus status = CopyStatus::Failed;
    int error = 0;  // errno of the failing step, 0 on success
    bool ok() const { return status == CopyStatus::Ok; }
};

// Backup copy: contents, mode bits and modification time of `source` into `target`, which must not
// exist. The data goes to an unnamed file in the target's folder first and gets the final name only
// when complete, so no partial file is ever seen under `target`; an existing target is never replaced
// (on a file system that ignores case, neither is one whose name differs only in case). A source
// that changed while it was copied gives SourceChanged and leaves nothing behind.
CopyResult CopyFileNoReplace(const std::string& source, const std::string& target);

// Restore copy: the same, but an existing `target` is replaced atomically by rename. The file at
// `target` is never deleted or truncated first: on failure it stays exactly as it was. The new data
// is flushed to the disk before the rename; a failed flush fails the copy.
CopyResult CopyFileReplace(const std::string& source, const std::string& target);

// mkdir of one level with mode 0777 & ~umask. Returns 0 or the errno.
int MakeDirectory(const std::string& path);

// True when anything stands at `path`, whatever it is: a file, a folder, a FIFO, a link (not
// followed, so a dangling one counts too). What opening or making something there would meet.
bool PathExists(const std::string& path);

// Whether the file system of the folder `folder` makes files without a name (O_TMPFILE); exFAT and FAT
// do not, so copies there are staged under hidden temporary names.
bool TakesUnnamedFiles(const std::string& folder);

// True when `path` is a folder (links followed).
bool IsDirectory(const std::string& path);

// Flushes the file system holding `path` (syncfs). False when it could not.
bool SyncFileSystem(const std::string& path);
