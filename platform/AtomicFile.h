#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// What a failed write says: the failing step ("create", "write", "flush", "rename", ...), its
// errno and the file, so the caller can log the cause and still choose the user's message.
struct AtomicWriteResult {
    int error = 0;
    std::string step;
    std::string file;
    bool ok() const { return error == 0; }
    // "<step> <file>: <errno text>", empty on success.
    std::string Text() const;
};

// Replaces `path` with `bytes` so that a reader in another process sees the old file or the new one,
// never a mix, and a power cut never leaves an empty or partial file: the bytes go to a temporary
// file in the same folder, are flushed to the disk, and the temporary file then takes the final name,
// after which the folder is flushed too. An existing file keeps its mode bits; a new one gets
// `newMode` less the umask (the kernel applies it; the umask is never changed). A symbolic link at
// `path` is followed, so the file it points to is replaced and the link stays. On failure nothing
// under `path` changes and the temporary file is removed.
AtomicWriteResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode);
