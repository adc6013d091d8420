#pragma once

#include <string>
#include <string_view>

// What the manifest's reader and its other readers share.

// The manifest of `setFolder`, opened relative to the set folder; neither may be a link. -1 with
// errno on failure (ENOENT: there is none).
int OpenManifest(const std::string& setFolder);
// Whether `line` (without its newline) is an end line: "E", a tab and the count of copies.
bool IsEndLine(std::string_view line);
