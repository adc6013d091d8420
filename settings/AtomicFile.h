#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Replaces `path` with `bytes` so that a reader in another process sees the old file or the new one,
// never a mix: the bytes go to a temporary file in the same folder, which then takes the final name.
// An existing file keeps its mode bits; a new one gets `newMode` (less the umask). A symbolic link at
// `path` is followed, so the file it points to is replaced and the link stays. On failure nothing
// under `path` changes and the temporary file is removed. Returns 0 or the errno of the failing step.
int ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newMode);
