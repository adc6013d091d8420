#pragma once

#include <sys/types.h>

#include <string>

// Copies opened from the restore window. A copy in the backup may be shared by several sets (a file
// unchanged since an earlier set is a hard link to that set's copy), so an editor that saved into
// it would change every one of them. The default program gets a private, read-only copy of its own
// instead, in a folder nobody else can enter.

// The folder that holds them, in the user's runtime folder (emptied when the user logs out): the
// subfolder "quillarc-open" of $XDG_RUNTIME_DIR when that is an absolute path to a folder we own,
// else of /run/user/<uid> when that is a folder we own, else /tmp/quillarc-open-<uid>. `xdgRuntimeDir`
// may be null; the bases are "/run/user" and "/tmp" on the machine, tests pass their own.
std::string PrivateOpenFolder(const char* xdgRuntimeDir, uid_t uid, const std::string& runUserBase,
                              const std::string& tmpBase);
// PrivateOpenFolder for this process: its environment, its uid and the machine's bases.
std::string PrivateOpenFolder();

// Copies the open backup copy `sourceFd` (its bytes and modification time) to `name` in a fresh
// subfolder of `folder`, read-only (0400), and returns the copy's path. `folder` is made 0700 when
// missing and must be a folder, not a link, that this user owns; rights it gives others are taken
// away. `name` must be a plain file name. Empty, with errno set, when any of it fails; nothing is
// left behind then.
std::string MakePrivateCopy(int sourceFd, const std::string& name, const std::string& folder);
