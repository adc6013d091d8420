/*
 * Passes each read and write to the INI functions with the stored path and section, so SetSection
 * must run before the keys it is to govern. ReadInt and WriteInt go through their string
 * counterparts. Reads leave a missing flag behind, which writes do not touch.
 */
#include "settings/ProfileFile.h"

#include <limits>

#include "settings/IniFile.h"

CProfileFile::CProfileFile(std::string path) : m_strPath(std::move(path)) {}

CProfileFile::~CProfileFile() = default;

void CProfileFile::SetSection(std::string section) {
    m_strSection = std::move(section);
}

std::string CProfileFile::ReadString(const std::string& key, const std::string& def) {
    std::string text = ReadIniString(m_strPath, m_strSection, key, kSentinel, kBufferSize);
    // An empty value counts as missing too, so "key=" gives the caller's default.
    m_bMissing = text.empty() || text == kSentinel;
    return m_bMissing ? def : text;
}

std::int32_t CProfileFile::ReadInt(const std::string& key, std::int32_t def) {
    const std::string text = ReadString(key, "0");
    // The flag, not the "0" above, decides this: a present but non-numeric value such as "abc"
    // gives 0, not def.
    if (m_bMissing) return def;
    return LeadingInteger(text);
}

bool CProfileFile::WriteString(const std::string& key, const std::string& value) {
    return WriteIniString(m_strPath, m_strSection, key, value);
}

bool CProfileFile::WriteInt(const std::string& key, std::int32_t value) {
    return WriteString(key, std::to_string(value));
}

std::int32_t LeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, which reaches the lower limit without overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 - (text[i] - '0');
        if (value < kMin) value = kMin - 1;  // stays below the limit, however many digits follow
    }
    if (negative) return static_cast<std::int32_t>(value < kMin ? kMin : value);
    // "2147483648" arrives here as -2147483648, which is not below kMin, and its negation is one
    // too large, so it becomes 2147483647.
    if (-value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(-value);
}
