#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 decoder of the program. Valid UTF-8 excludes overlong forms, surrogates, values
// beyond U+10FFFF and cut sequences.

// The code point of the sequence at `pos` and its length, or 0 when the bytes there are not valid.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp);

// Appends the UTF-8 form of a code point (U+0000..U+10FFFF, not a surrogate).
void AppendUtf8(char32_t cp, std::string& out);

bool IsValidUtf8(std::string_view text);

// The unit at `pos`, advancing `pos` past it: a valid sequence gives its code point, any other byte
// gives U+DC00 + byte (a lone surrogate, which valid UTF-8 never gives), so a stray byte only ever
// equals the same byte.
char32_t NextUtf8Unit(std::string_view text, std::size_t& pos);

// The length of the longest start of `text` of at most `maxBytes` bytes that does not end inside
// a valid UTF-8 sequence; bytes that are not UTF-8 are units of one byte and may be cut between.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes);

// The length of the last unit of `text` (see NextUtf8Unit); 0 for an empty text.
std::size_t LastUtf8UnitLength(std::string_view text);
