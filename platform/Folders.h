#pragma once

#include <sys/types.h>

#include <string>

// mkdir -p: makes every missing level of `path` with `mode` (less the umask, which the kernel
// applies). Levels that exist are taken as they are, links followed. Returns 0, or the errno of the
// level that failed (ENOTDIR when a level is something other than a folder).
int MakeFolders(const std::string& path, mode_t mode);

// Opens the folder `path` for use with the *at calls, making missing levels one by one relative
// to the level above (mkdirat, then openat), so a path swapped under the call cannot redirect it.
// Levels that already existed are the user's own and are followed if they are links; a level this
// call made, and everything below it, is opened with O_NOFOLLOW, so one that is (or was swapped
// for) a symbolic link is refused with ELOOP or ENOTDIR. A relative path starts at the working
// folder. On success `fd` is an O_PATH descriptor of the folder the caller closes and `madeAny` tells whether
// a level was made. Returns 0 or the errno of the failing level.
int OpenFoldersNoFollow(const std::string& path, mode_t mode, int& fd, bool& madeAny);
