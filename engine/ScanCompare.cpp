#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <string_view>

#include "engine/FileRecord.h"

namespace {

// Decodes one unit at `pos` and advances it: a valid UTF-8 sequence gives its code point, any other
// byte gives U+DC00 + byte (the lone-surrogate range, which valid UTF-8 never produces).
char32_t NextUnit(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    }
    if (length != 0 && pos + length <= text.size()) {
        std::size_t i = 1;
        for (; i < length && (byte(pos + i) & 0xC0) == 0x80; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
        if (i == length && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            pos += length;
            return cp;
        }
    }
    ++pos;
    return 0xDC00 + lead;
}

locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Simple case folding: lower of upper also joins forms such as the long s and the final sigma.
char32_t Fold(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    if (cp >= 0xD800 && cp <= 0xDFFF) return cp;
    const locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(0)) return cp;
    const auto wc = static_cast<wint_t>(cp);
    return static_cast<char32_t>(towlower_l(towupper_l(wc, locale), locale));
}

}  // namespace

int ComparePathsNoCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = Fold(NextUnit(a, i));
        const char32_t cb = Fold(NextUnit(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
