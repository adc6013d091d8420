#pragma once

#include <string>
#include <string_view>

// The one case rule of the program: simple (one code point to one) case mappings from a fixed
// table of our own, so the window and the service, whatever their locales, agree on every file
// type, wildcard match and path order. ASCII maps as A-Z <-> a-z only.
char32_t UpperCaseOf(char32_t cp);
char32_t LowerCaseOf(char32_t cp);

// Lower case of the upper case: also joins forms such as the long s and the final sigma with
// their letters.
char32_t FoldCaseOf(char32_t cp);

// Upper case of the folded UTF-8 text, code point by code point, so two texts that fold alike give
// the same result (İ and I both give I, ẞ and ß both give ß). Bytes that are not UTF-8 stay.
std::string UpperCaseUtf8(std::string_view text);

// Three-way compare of the folded units of two texts (see NextUtf8Unit): negative, 0 or positive.
int CompareFoldedUtf8(std::string_view a, std::string_view b);
