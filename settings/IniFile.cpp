#include "settings/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/Utf8.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string CutToBuffer(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0) return {};
    // The cut never splits a UTF-8 character: a half character would be a byte no name has.
    return std::string(text.substr(0, Utf8CutLength(text, bufferSize - 1)));
}

// One line of the file: [start, textEnd) is its text, [textEnd, next) its line end (maybe none).
struct Line {
    std::size_t start = 0;
    std::size_t textEnd = 0;
    std::size_t next = 0;
};

// Walks the lines from `pos`; CRLF, LF and CR each end a line.
class LineCursor {
public:
    LineCursor(std::string_view bytes, std::size_t pos) : m_bytes(bytes), m_pos(pos) {}

    bool Next(Line& line) {
        if (m_pos >= m_bytes.size()) return false;
        line.start = m_pos;
        std::size_t end = m_bytes.find_first_of("\r\n", m_pos);
        if (end == std::string_view::npos) end = m_bytes.size();
        line.textEnd = end;
        if (end < m_bytes.size()) {
            end += (m_bytes[end] == '\r' && end + 1 < m_bytes.size() && m_bytes[end + 1] == '\n') ? 2 : 1;
        }
        line.next = m_pos = end;
        return true;
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos;
};

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section name or key name, trimmed
    std::string_view value;  // key value, trimmed, quotes still on
};

Parsed ParseLine(std::string_view text) {
    Parsed parsed;
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';') return parsed;
    if (t.front() == '[') {
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = Trim(t.substr(1, close - 1));
            return parsed;
        }
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return parsed;  // a line without "=" is not a key
    parsed.kind = LineKind::Key;
    parsed.name = Trim(t.substr(0, eq));
    parsed.value = Trim(t.substr(eq + 1));
    return parsed;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::size_t BodyStart(std::string_view bytes) {
    return bytes.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

// The text to write after "key=", quoted when the reader's trimming or unquoting would change it.
std::string EncodeValue(std::string_view value) {
    const bool quote =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back()));
    if (!quote) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

}  // namespace

int LoadIniFile(const std::string& file, std::string& bytes) {
    bytes.clear();
    // Non-blocking, so a FIFO put in the file's place cannot hang the program.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (error != 0) bytes.clear();
    return error;
}

std::string ReadIniText(std::string_view bytes, std::string_view section, std::string_view key,
                        std::string_view def, std::size_t bufferSize) {
    std::string_view fallback = def;
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    section = Trim(section);
    key = Trim(key);
    if (key.empty()) return CutToBuffer(fallback, bufferSize);

    LineCursor cursor(bytes, BodyStart(bytes));
    Line line;
    bool inSection = false;
    while (cursor.Next(line)) {
        const Parsed parsed = ParseLine(bytes.substr(line.start, line.textEnd - line.start));
        if (parsed.kind == LineKind::Section) {
            if (inSection) break;  // only the first section of a name is searched
            inSection = EqualsNoCase(parsed.name, section);
        } else if (parsed.kind == LineKind::Key && inSection && EqualsNoCase(parsed.name, key)) {
            return CutToBuffer(Unquote(parsed.value), bufferSize);
        }
    }
    return CutToBuffer(fallback, bufferSize);
}

std::string ReadIniString(const std::string& file, std::string_view section, std::string_view key,
                          std::string_view def, std::size_t bufferSize) {
    std::string bytes;
    LoadIniFile(file, bytes);  // a file that cannot be read reads as empty: every key is absent
    return ReadIniText(bytes, section, key, def, bufferSize);
}

bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (key.empty() || key.front() == '[' || key.front() == ';' || key.find('=') != key.npos) return false;
    if (section.find(']') != section.npos) return false;
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;

    std::string bytes;
    const int loadError = LoadIniFile(file, bytes);
    // A file that exists but cannot be read is left alone: rewriting it would lose its contents.
    if (loadError != 0 && loadError != ENOENT) return false;

    std::optional<Line> keyLine;
    std::string keyName;  // the file's own spelling of the key, kept when its line is replaced
    std::optional<std::size_t> insertAt;  // after the section's header, then after each key line
    bool inSection = false;
    bool sectionSeen = false;
    LineCursor cursor(bytes, BodyStart(bytes));
    Line line;
    while (cursor.Next(line)) {
        const Parsed parsed =
            ParseLine(std::string_view(bytes).substr(line.start, line.textEnd - line.start));
        if (parsed.kind == LineKind::Section) {
            if (inSection) break;
            inSection = EqualsNoCase(parsed.name, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = line.next;
            }
        } else if (parsed.kind == LineKind::Key && inSection) {
            if (EqualsNoCase(parsed.name, key)) {
                keyLine = line;
                keyName = parsed.name;
                break;
            }
            insertAt = line.next;
        }
    }

    if (keyLine) {
        bytes.replace(keyLine->start, keyLine->textEnd - keyLine->start, keyName + "=" + EncodeValue(value));
    } else {
        const std::string newLine = std::string(key) + "=" + EncodeValue(value);
        std::string insert;
        std::size_t pos = sectionSeen ? *insertAt : bytes.size();
        // A last line without a line end gets one before anything is put after it.
        if (pos > BodyStart(bytes) && bytes[pos - 1] != '\n' && bytes[pos - 1] != '\r') insert += "\n";
        if (!sectionSeen) insert += "[" + std::string(section) + "]\n";
        insert += newLine + "\n";
        bytes.insert(pos, insert);
    }
    return ReplaceFileAtomically(file, bytes, 0666).ok();
}
