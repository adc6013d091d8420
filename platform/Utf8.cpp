/*
 * Decodes and encodes UTF-8 and walks text that may hold broken bytes. Validity is settled in one
 * strict decoder, on which the validator, the unit reader and the backward scan rest; the cut in
 * turn steps with the unit reader. A length of 0 means failure throughout, and callers must handle
 * it before advancing, or their loops would stand still.
 */
#include "platform/Utf8.h"

std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    if (pos >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Cannot underflow, since pos is below the size here; without this check the loop would read
    // past the view.
    if (length > text.size() - pos) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. cp is written only after
    // this check, so a failed multi-byte decode leaves it untouched.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return length;
}

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

char32_t NextUtf8Unit(std::string_view text, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(text, pos, cp);
    if (length != 0) {
        pos += length;
        return cp;
    }
    // Needs pos < text.size(), since this reads a byte even when decoding failed for lack of text.
    return 0xDC00 + static_cast<unsigned char>(text[pos++]);
}

std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = pos;
        NextUtf8Unit(text, next);
        // Ends because the text is longer than maxBytes. For 61 C3 A9 with maxBytes 2, the second
        // unit would end at 3, so 1 is returned.
        if (next > maxBytes) return pos;
        pos = next;
    }
}

std::size_t LastUtf8UnitLength(std::string_view text) {
    if (text.empty()) return 0;
    for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
        char32_t cp = 0;
        // The length must match exactly: in C3 A9 61 the last three bytes decode to length 2, not
        // 3, so the final 61 counts alone.
        if (DecodeUtf8(text, text.size() - length, cp) == length) return length;
    }
    return 1;
}
