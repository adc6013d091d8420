#include "settings/TypeEntries.h"

#include <cwctype>

#include "platform/Path.h"
#include "settings/IniFile.h"

namespace {

// One UTF-8 sequence at `pos`: its code point and length, or length 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void EncodeUtf8(char32_t cp, std::string& out) {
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

// Upper case by the current locale's rules, one code point at a time. Bytes that are not UTF-8 stay
// as they are, so a file type made of other bytes still names the same folder every time.
std::string UpperCaseUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) {
            out.push_back(text[pos++]);
            continue;
        }
        const wint_t upper = std::towupper(static_cast<wint_t>(cp));
        const bool valid = upper <= 0x10FFFF && (upper < 0xD800 || upper > 0xDFFF);
        EncodeUtf8(valid ? static_cast<char32_t>(upper) : cp, out);
        pos += length;
    }
    return out;
}

}  // namespace

std::vector<std::string> ReadTypeEntries(const std::string& directory) {
    // One copy of the file for the whole list, so the entries come from one version of it.
    std::string bytes;
    LoadIniFile(JoinPath(directory, "Support.ini"), bytes);
    std::vector<std::string> entries;
    for (unsigned n = 1;; ++n) {
        std::string entry =
            ReadIniText(bytes, "Support", "Support" + std::to_string(n), "", kTypeEntryMaxChars + 1);
        if (entry.empty()) break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ExtractTypePattern(std::string_view text) {
    const std::size_t open = text.find('(');
    std::string_view tail = open == std::string_view::npos ? text : text.substr(open + 1);
    if (!tail.empty()) tail.remove_suffix(1);
    return std::string(tail);
}

std::string FileTypeOfPattern(std::string_view pattern) {
    const std::size_t dot = pattern.find('.');
    return UpperCaseUtf8(dot == std::string_view::npos ? pattern : pattern.substr(dot + 1));
}

std::string BuildServiceSupport(const std::vector<CTypeEntry>& entries) {
    std::string value;
    for (const CTypeEntry& entry : entries) {
        if (entry.checked && !entry.text.empty()) value += ExtractTypePattern(entry.text) + ";";
    }
    return value;
}

std::vector<std::string> SplitServiceSupport(std::string_view value) {
    std::vector<std::string> pieces;
    for (std::size_t semicolon = value.find(';'); semicolon != std::string_view::npos;
         semicolon = value.find(';')) {
        if (semicolon > 0) pieces.emplace_back(value.substr(0, semicolon));
        value.remove_prefix(semicolon + 1);
    }
    return pieces;  // text after the last ";" is not a piece
}

void ApplyServiceSupport(std::vector<CTypeEntry>& entries, std::string_view value) {
    for (const std::string& piece : SplitServiceSupport(value)) {
        for (CTypeEntry& entry : entries) {
            if (entry.text.find(piece) != std::string::npos) {
                entry.checked = true;
                break;
            }
        }
    }
}
