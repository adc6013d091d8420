#pragma once

#include <optional>
#include <string>

// The unit's name under the user manager.
inline constexpr const char* kUnitName = "Arkelle.service";

// The user's systemd unit folder: $XDG_CONFIG_HOME/systemd/user/, else $HOME/.config/systemd/user/,
// ending in "/". Empty when neither variable gives an absolute folder.
std::string UserUnitFolder();

// `path` as one word of an ExecStart= line: as it is when it needs no quoting, else in double quotes
// with backslash, quote and control characters escaped. "%" is doubled either way, since the manager
// expands specifiers in the whole line.
std::string QuoteExecPath(const std::string& path);

// The text of Arkelle.service for the executable at `executablePath`, run in `workingDirectory`
// (a trailing "/" is dropped). nullopt, with the reason in *error, when a path cannot be written
// into a unit file (not absolute, or holding a line break or another control character).
std::optional<std::string> BuildUnitFileText(const std::string& executablePath,
                                             const std::string& workingDirectory, std::string* error);
