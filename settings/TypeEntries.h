#pragma once

#include <string>
#include <string_view>
#include <vector>

// One entry of a type tree: the entry's text (label "(" pattern ")") and its check box.
struct CTypeEntry {
    std::string text;
    bool checked = false;
};

// Longest type entry read from Support.ini.
inline constexpr std::size_t kTypeEntryMaxChars = 99;

// Support1, Support2, ... of section "Support" in directory + "Support.ini", up to the first absent
// or empty one; each cut to 99 characters.
std::vector<std::string> ReadTypeEntries(const std::string& directory);

// The text after the first "(" less its last character (the whole text less its last character
// when there is no "(").
std::string ExtractTypePattern(std::string_view text);

// The text after the first "." of the pattern (the whole pattern when there is none), upper-cased
// by the program's own case table (UTF-8 aware), the same under every locale.
std::string FileTypeOfPattern(std::string_view pattern);

// The patterns of the ticked, non-empty entries in order, each followed by ";".
std::string BuildServiceSupport(const std::vector<CTypeEntry>& entries);

// Ticks, for every non-empty piece of the value (see SplitServiceSupport), the first entry whose
// text contains it. Never unticks.
void ApplyServiceSupport(std::vector<CTypeEntry>& entries, std::string_view value);

// The non-empty pieces of a ServiceSupport value, in order: each ends at a ";", the last one may
// also end at the end of the value.
std::vector<std::string> SplitServiceSupport(std::string_view value);
