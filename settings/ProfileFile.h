#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reader and writer of Support.ini. Holds no open file: every call goes to the file at once.
class CProfileFile {
public:
    // Passed as the reader's default, so an absent key comes back as exactly this text.
    static constexpr const char* kSentinel = "00019000*()*^654%";
    // Read buffer including the terminator: values arrive cut to 998 characters.
    static constexpr std::size_t kBufferSize = 999;

    explicit CProfileFile(std::string path);
    virtual ~CProfileFile();

    void SetSection(std::string section);

    // The stored value, or `def` when it is absent or empty. Sets the missing flag.
    std::string ReadString(const std::string& key, const std::string& def);
    // The stored value's leading decimal integer, or `def` when absent or empty.
    std::int32_t ReadInt(const std::string& key, std::int32_t def);
    // Results are for tests: the program's callers ignore them, as failed writes are silent.
    bool WriteString(const std::string& key, const std::string& value);
    bool WriteInt(const std::string& key, std::int32_t value);

    // True when the last ReadString found the value absent or empty.
    bool IsMissing() const { return m_bMissing; }

private:
    bool m_bMissing = false;
    std::string m_strPath;
    std::string m_strSection;
};

// Leading decimal integer: leading white space skipped, one optional sign, digits up to the first
// non-digit; 0 without leading digits. Saturates at the 32-bit limits.
std::int32_t LeadingInteger(std::string_view text);
