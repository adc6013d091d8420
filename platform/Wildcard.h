#pragma once

#include <string_view>

// File-name wildcard: "*" any run of characters (none included), "?" any one character,
// letters compared without regard to case (UTF-8 aware; bytes that are not valid UTF-8 compare
// as themselves). "*.*" matches every name, with or without a dot. An empty pattern matches nothing.
bool MatchWildcard(std::string_view pattern, std::string_view name);
