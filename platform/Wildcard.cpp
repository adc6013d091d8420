#include "platform/Wildcard.h"

#include <cstddef>
#include <cstdint>

namespace {

// One character of a name: a Unicode code point where the bytes are valid UTF-8 there, else the
// single byte, tagged above the code-point range so it only ever equals the same byte.
struct Unit {
    std::uint32_t value;
    std::size_t length;
};

constexpr std::uint32_t kRawByteTag = 0x110000u;

Unit Decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return {kRawByteTag + b0, 1};
    }
    if (i + length > s.size()) return {kRawByteTag + b0, 1};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0u) != 0x80u) return {kRawByteTag + b0, 1};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters: compare as bytes.
    if (cp < min || cp > 0x10FFFFu || (cp >= 0xD800u && cp <= 0xDFFFu)) return {kRawByteTag + b0, 1};
    return {cp, length};
}

// A simple case fold for the scripts file names most often use (Latin, Greek, Cyrillic). It does
// not depend on the process locale, so a pattern matches the same names everywhere.
std::uint32_t Fold(std::uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1u;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x460 && c <= 0x481) return c | 1u;
    return c;
}

bool SameCharacter(std::uint32_t a, std::uint32_t b) {
    return a == b || Fold(a) == Fold(b);
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    // "*.*" is the habitual "every file" pattern and must also take names without a dot.
    if (pattern == "*.*") pattern = "*";

    // Iterative match that, on a mismatch, lets only the most recent "*" take one more character.
    // Earlier stars never need to be revisited, so the work stays at pattern x name.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            const auto nb = static_cast<unsigned char>(name[n]);
            const auto pb = static_cast<unsigned char>(pc);
            if (nb < 0x80 && pb < 0x80) {
                // ASCII fast path.
                if (pc == '?' || pb == nb ||
                    ((pb | 0x20u) == (nb | 0x20u) && (nb | 0x20u) >= 'a' && (nb | 0x20u) <= 'z')) {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                const Unit nu = Decode(name, n);
                if (pc == '?') {
                    ++p;
                    n += nu.length;
                    continue;
                }
                const Unit pu = Decode(pattern, p);
                if (SameCharacter(pu.value, nu.value)) {
                    p += pu.length;
                    n += nu.length;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos) return false;
        starN += Decode(name, starN).length;
        n = starN;
        p = starP;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
