/*
 * Turns the record of each copied file into a tab-separated line and back, and keeps those lines
 * in an append-only manifest inside a set folder. Texts are percent-escaped on the way out; on the
 * way in a line is split, its optional parts are told apart by field count, and its texts are
 * decoded before names and paths are checked. The writer must be opened before anything is
 * appended, since opening takes the lock and settles which version the lines follow. Its end line
 * comes last, and that line is what later marks the manifest as closed. Folders and files are
 * opened relative to descriptors, without following links inside the backup folder.
 */
#include "engine/manifest/Manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/manifest/ManifestFile.h"
#include "platform/Path.h"
#include "platform/StagedCopy.h"

namespace {

constexpr char kSeparator = '\t';
constexpr std::size_t kEntryFields = 10;
// A line of version 2 may add the source's identity: device, inode, both times, mode, copy inode.
constexpr std::size_t kIdentityFields = 6;
// A line of version 3 may carry the source's metadata before it: mode, owner, group, mtime.
constexpr std::size_t kMetadataFields = 4;

// Takes both cases although the escaper writes capitals only; -1 lets the caller refuse the whole
// field.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Whether `path` could name something outside the folder it is taken relative to.
bool LeavesFolder(const std::string& path) {
    // An empty path would name the folder itself and an absolute one ignores it, so both count as
    // leaving.
    if (path.empty() || path.front() == '/') return true;
    std::size_t start = 0;
    // A last part without a slash after it ends at the path's size, so "a/.." is compared as "a",
    // then "..", and is caught. A name such as "..x" passes, because the part must be exactly two
    // characters long.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return true;
        start = slash + 1;
    }
    return false;
}

// Whether `path` is "/" followed by plain names, the last of them `name`: no empty, "." or ".."
// component that would let a restore write somewhere else than the path seems to say.
bool IsPlainSourcePath(std::string_view path, std::string_view name) {
    if (path.size() < 2 || path.front() != '/' || HasNul(path)) return false;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // "/home/a.txt" gives "home" and "a.txt"; a doubled or trailing slash gives an empty part
        // and is refused here.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return part == name;
        start = slash + 1;
    }
}

// Twenty digits is the length of the largest 64-bit value, 18446744073709551615. A larger number
// of the same length passes the digit check but overflows in from_chars, which reports it, so it
// is refused rather than wrapped.
bool ParseSize(std::string_view text, std::uint64_t& size) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    return ec == std::errc() && end == text.data() + text.size();
}

// A line's fields, without an allocation per line: one more than a line of ours can have tells
// garbage, which need not be split any further.
struct CFields {
    // 10 + 4 + 6 + 1 = 21 slots, one above the longest valid line of 20 fields.
    static constexpr std::size_t kMax = kEntryFields + kMetadataFields + kIdentityFields + 1;
    std::array<std::string_view, kMax> at;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return at[i]; }
};

// The fields are views into `line`, which must outlive them. Empty fields are kept, so positions
// stay fixed; an empty line gives one empty field.
void Split(std::string_view line, CFields& fields) {
    fields.count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find(kSeparator, start);
        if (tab == std::string_view::npos) {
            fields.at[fields.count++] = line.substr(start);
            return;
        }
        fields.at[fields.count++] = line.substr(start, tab - start);
        start = tab + 1;
        // With 21 fields stored the count can match none of the accepted layouts, so the parser
        // refuses the line without the rest being looked at.
        if (fields.count == CFields::kMax) return;
    }
}

// Twenty characters leave room for a minus sign and 19 digits, enough for the lowest 64-bit value.
// The sign is checked apart from the digits but parsed together with them, so that lowest value
// does not overflow on the way.
bool ParseSigned(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    const bool negative = text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Eleven octal digits can hold 33 bits, so from_chars still has to refuse what exceeds 32:
// "37777777777" is the largest accepted. "100644" reads as 33188.
bool ParseOctal(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 11) return false;
    for (char c : text)
        if (c < '0' || c > '7') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
    return ec == std::errc() && end == text.data() + text.size();
}

// Owner and group are "-" when the run did not know them.
bool ParseMetadata(const CFields& fields, CSourceMetadata& m) {
    const std::size_t at = kEntryFields;
    // Only a pair of dashes means unknown. One dash beside a number sets hasOwner, and ParseSize
    // then refuses the dash, so half an owner fails the line.
    m.hasOwner = fields[at + 1] != "-" || fields[at + 2] != "-";
    std::uint64_t owner = 0, group = 0;
    if (m.hasOwner && (!ParseSize(fields[at + 1], owner) || !ParseSize(fields[at + 2], group) ||
                       owner > UINT32_MAX || group > UINT32_MAX))
        return false;
    m.owner = static_cast<std::uint32_t>(owner);
    m.group = static_cast<std::uint32_t>(group);
    return ParseOctal(fields[at], m.mode) && ParseSigned(fields[at + 3], m.writtenNs);
}

// `at` is 10 without metadata before the identity and 14 with it. The order here must match the
// one in which AppendManifestEntry writes the six fields.
bool ParseIdentity(const CFields& fields, std::size_t at, CSourceIdentity& id) {
    return ParseSize(fields[at], id.device) && ParseSize(fields[at + 1], id.inode) &&
           ParseSigned(fields[at + 2], id.writtenNs) && ParseSigned(fields[at + 3], id.changedNs) &&
           ParseOctal(fields[at + 4], id.mode) && ParseSize(fields[at + 5], id.copyInode);
}

}  // namespace

// Expects the line without its newline and checks its shape only; the count is not compared with
// the number of copies listed.
bool IsEndLine(std::string_view line) {
    if (line.size() < 3 || line.substr(0, 2) != "E\t") return false;
    std::uint64_t count = 0;
    return ParseSize(line.substr(2), count);
}

// Control bytes, tab and newline among them, '%' and everything from 0x7F up become "%XX", so a
// field can never contain the separator or end its line early. "50%" becomes "50%25"; a space
// stands for itself.
void AppendEscapedManifestField(std::string& out, std::string_view field) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Most names need no escape at all: runs of bytes that stand for themselves go in whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // As a plain char, a byte above 0x7F could be negative, which would spoil the index into
        // kHex below.
        const auto b = static_cast<unsigned char>(field[i]);
        if (b >= 0x20 && b < 0x7F && b != '%') continue;
        out.append(field.data() + plain, i - plain);
        const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
        out.append(escaped, 3);
        plain = i + 1;
    }
    // The run after the last escape, or the whole field when nothing was escaped.
    out.append(field.data() + plain, field.size() - plain);
}

std::string EscapeManifestField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    AppendEscapedManifestField(out, field);
    return out;
}

// On false `out` may hold the part decoded so far, so callers must not use it.
bool UnescapeManifestField(std::string_view field, std::string& out) {
    // Most fields hold nothing escaped: taken whole.
    bool plain = true;
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        plain = plain && b >= 0x20 && b < 0x7F && b != '%';
    }
    if (plain) {
        out.assign(field);
        return true;
    }
    out.clear();
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b == '%') {
            // Both digits must be inside the field: in "a%2" the '%' is at 1 and 1 + 2 reaches the
            // size of 3, so it is refused.
            if (i + 2 >= field.size()) return false;
            const int high = HexValue(field[i + 1]);
            const int low = HexValue(field[i + 2]);
            if (high < 0 || low < 0) return false;
            // "%C3" gives 12 * 16 + 3 = 195. "%00" decodes to a NUL, which is why the parser looks
            // for NULs after unescaping.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (b < 0x20 || b >= 0x7F) {
            // The writer escapes these; one that stands bare was not written by us.
            return false;
        } else {
            out += field[i];
        }
    }
    return true;
}

namespace {

template <typename T>
void AppendNumber(std::string& out, T value, int base = 10) {
    // A 64-bit number needs at most 20 characters in decimal and 22 in octal, so to_chars cannot
    // run out of room and `ec` needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendHash(std::string& out, const CContentHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Room for exactly 16 bytes of hash at two digits each; a longer hash type would need a larger
    // buffer.
    char hex[32];
    for (std::size_t i = 0; i < hash.bytes.size(); ++i) {
        hex[2 * i] = kDigits[hash.bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[hash.bytes[i] & 15];
    }
    out.append(hex, sizeof hex);
}

}  // namespace

// Writes 'F', seven escaped texts, size and hash, which are the 10 base fields, then the optional
// metadata and identity. A null pointer or too low a version drops that part whole, leaving lines
// of 10, 14, 16 or 20 fields. The parser has only this count to tell the parts apart, so a part
// must never be written in pieces.
void AppendManifestEntry(std::string& out, const CManifestLineFields& f, int version) {
    out += 'F';
    for (const std::string_view field :
         {f.fileName, f.backupName, f.fileType, f.filePath, f.backupPath, f.backupDate, f.fileDate}) {
        out += kSeparator;
        AppendEscapedManifestField(out, field);
    }
    out += kSeparator;
    AppendNumber(out, f.size);
    out += kSeparator;
    AppendHash(out, f.hash);
    if (version >= 3 && f.metadata != nullptr) {
        const CSourceMetadata& m = *f.metadata;
        out += kSeparator;
        AppendNumber(out, m.mode, 8);
        out += kSeparator;
        if (m.hasOwner) {
            AppendNumber(out, m.owner);
            out += kSeparator;
            AppendNumber(out, m.group);
        } else {
            // The dashes keep both places filled, so the metadata is still four fields long.
            out += '-';
            out += kSeparator;
            out += '-';
        }
        out += kSeparator;
        AppendNumber(out, m.writtenNs);
    }
    if (version >= 2 && f.identity != nullptr) {
        const CSourceIdentity& id = *f.identity;
        for (const std::uint64_t value : {id.device, id.inode}) {
            out += kSeparator;
            AppendNumber(out, value);
        }
        for (const std::int64_t value : {id.writtenNs, id.changedNs}) {
            out += kSeparator;
            AppendNumber(out, value);
        }
        out += kSeparator;
        AppendNumber(out, id.mode, 8);
        out += kSeparator;
        AppendNumber(out, id.copyInode);
    }
    out += '\n';
}

// The optional parts go in as pointers into `entry`, null when the entry lacks them, and are
// needed only during the call.
std::string FormatManifestEntry(const CManifestEntry& entry, int version) {
    const CBackupRow& r = entry.row;
    std::string line;
    line.reserve(256);
    AppendManifestEntry(
        line,
        CManifestLineFields{r.fileName, r.backupName, r.fileType, r.filePath, r.backupPath, r.backupDate,
                            r.fileDate, entry.size, entry.hash, entry.hasMetadata ? &entry.metadata : nullptr,
                            entry.hasIdentity ? &entry.identity : nullptr},
        version);
    return line;
}

std::string FormatManifestEnd(std::uint64_t copies) {
    return "E\t" + std::to_string(copies) + "\n";
}

// `line` comes without its newline, which would otherwise become part of the last field. On false
// `reason` says why, and `entry` may be partly overwritten.
bool ParseManifestEntry(std::string_view line, const std::string& stamp, CManifestEntry& entry,
                        std::string& reason, int version) {
    CFields fields;
    Split(line, fields);
    // The field counts tell the parts apart: 10, +4 for the metadata, +6 for the identity.
    const std::size_t extra = fields.size() - std::min(fields.size(), kEntryFields);
    const bool withMetadata =
        version >= 3 && (extra == kMetadataFields || extra == kMetadataFields + kIdentityFields);
    // In version 3, 20 fields leave 10 extra and mean both parts, while 16 leave 6 and mean
    // identity alone. In version 2, 14 fields leave 4, which fits nothing, so the line is refused.
    const bool withIdentity = version >= 2 && extra == (withMetadata ? kMetadataFields : 0) + kIdentityFields;
    if (fields.size() < kEntryFields || (extra != 0 && !withMetadata && !withIdentity) || fields[0] != "F") {
        reason = "not a copy's line";
        return false;
    }
    // A caller may reuse one entry for many lines; without this, the optional parts of an earlier
    // line would stay in it.
    entry.hasIdentity = false;
    entry.identity = {};
    entry.hasMetadata = false;
    entry.metadata = {};
    if (withMetadata && !ParseMetadata(fields, entry.metadata)) {
        reason = "its source's metadata is not a set of numbers";
        return false;
    }
    if (withIdentity &&
        !ParseIdentity(fields, kEntryFields + (withMetadata ? kMetadataFields : 0), entry.identity)) {
        reason = "its source's identity is not a set of numbers";
        return false;
    }
    entry.hasIdentity = withIdentity;
    entry.hasMetadata = withMetadata;
    // A line of version 2 holds the mode and the time in its identity; not the owner.
    if (!withMetadata && withIdentity) {
        // This also serves a version 3 line that carries an identity but no metadata.
        entry.hasMetadata = true;
        entry.metadata.mode = entry.identity.mode;
        entry.metadata.writtenNs = entry.identity.writtenNs;
    }
    CBackupRow& r = entry.row;
    std::string* const texts[] = {&r.fileName,   &r.backupName, &r.fileType, &r.filePath,
                                  &r.backupPath, &r.backupDate, &r.fileDate};
    for (std::size_t i = 0; i < 7; ++i) {
        // Field 0 is the "F", so the texts are fields 1 to 7, in the order they were written.
        if (!UnescapeManifestField(fields[i + 1], *texts[i])) {
            reason = "a field is not escaped as the format says";
            return false;
        }
    }
    // The path checks run on the decoded texts, so a ".." spelled "%2E%2E" is caught as well.
    if (LeavesFolder(r.backupPath)) {
        reason = "its copy's path leaves the set folder";
        return false;
    }
    // The copy's path must be exactly type, slash, backup name: "jpg/a.jpg" is 3 + 1 + 5 = 9
    // characters. The length is compared first, which keeps the index and offsets after it within
    // the string.
    if (!IsPlainName(r.fileName) || !IsPlainName(r.backupName) || !IsPlainName(r.fileType) ||
        r.backupPath.size() != r.fileType.size() + 1 + r.backupName.size() ||
        r.backupPath.compare(0, r.fileType.size(), r.fileType) != 0 ||
        r.backupPath[r.fileType.size()] != '/' ||
        r.backupPath.compare(r.fileType.size() + 1, std::string::npos, r.backupName) != 0) {
        reason = "its names do not make its copy's path";
        return false;
    }
    if (r.filePath.empty() || r.filePath.front() != '/' || HasNul(r.filePath) || HasNul(r.fileDate)) {
        reason = "its source path is not an absolute path";
        return false;
    }
    if (!IsPlainSourcePath(r.filePath, r.fileName)) {
        reason = "its source path has an empty, \".\" or \"..\" part or does not end in its name";
        return false;
    }
    if (r.backupDate != stamp) {
        reason = "its stamp is not the set's";
        return false;
    }
    // Size and hash are written without escaping, so they are read straight from the split fields.
    if (!ParseSize(fields[8], entry.size) || !CContentHash::FromHex(fields[9], entry.hash)) {
        reason = "its size or hash is not a number";
        return false;
    }
    return true;
}

// The caller owns the returned descriptor; on -1 errno tells why, including a failure to open the
// set folder.
int OpenManifest(const std::string& setFolder) {
    const int setFd = OpenSetFolder(setFolder);
    if (setFd < 0) return -1;
    // A link in the manifest's place fails the open, and O_NONBLOCK keeps a named pipe there from
    // blocking it.
    const int fd = ::openat(setFd, kManifestFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int saved = errno;
    ::close(setFd);
    // close may overwrite errno, which IsManifestClosed reads to tell a missing manifest from
    // other failures.
    errno = saved;
    return fd;
}

bool IsManifestClosed(const std::string& setFolder) {
    const int fd = OpenManifest(setFolder);
    // A missing manifest, or a missing set folder, counts as closed. Any other failure to open
    // counts as not closed.
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    bool closed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // An empty file is a run that ended before its first line: nothing to recover.
        if (st.st_size == 0) {
            closed = true;
        } else {
            // The longest end line is "E", a tab, 20 digits and a line ending of two bytes, 24 in
            // all, so the file's tail is enough.
            char tail[64];
            const off_t want = std::min<off_t>(st.st_size, static_cast<off_t>(sizeof tail));
            const ssize_t got = ::pread(fd, tail, static_cast<std::size_t>(want), st.st_size - want);
            // Without a final newline the last line was cut off, and the manifest stays unclosed
            // whatever that line says.
            if (got == want && tail[got - 1] == '\n') {
                std::string_view text(tail, static_cast<std::size_t>(got - 1));
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                const std::size_t start = text.rfind('\n');
                // If the tail of a longer file has no earlier newline, `last` is a fragment of at
                // least 62 characters. That is too long for an end line, whose count has at most
                // 20 digits, so it cannot be mistaken for one.
                const std::string_view last = start == std::string_view::npos ? text : text.substr(start + 1);
                // A manifest of the header alone holds no copies either.
                closed =
                    IsEndLine(last) ||
                    (start == std::string_view::npos &&
                     (last == kManifestHeader || last == kManifestHeaderV2 || last == kManifestHeaderV1) &&
                     want == st.st_size);
            }
        }
    }
    ::close(fd);
    return closed;
}

// Splits "/backups/set/" into parent "/backups/" and name "set", then opens the name relative to
// the parent. Trailing slashes must go first, or the name would be empty. The caller owns the
// descriptor; -1 comes with errno set.
int OpenSetFolder(const std::string& setFolder) {
    std::string path = setFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    // The slash stays on the parent so that "/set" gives "/" and not an empty path.
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    // The backup folder is the user's choice and may be a link; what stands inside it is not.
    const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return -1;
    // O_NOFOLLOW covers only the last part of a path, which is why the set's name is opened in a
    // step of its own.
    const int fd = ::openat(up, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(up);
    errno = saved;
    return fd;
}

// A refusal by the first check leaves errno as it was, so only the -1 can be relied on.
int OpenTypeFolder(int setFd, const std::string& fileType) {
    if (setFd < 0 || !IsPlainName(fileType)) return -1;
    return ::openat(setFd, fileType.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Compares kind and size without reading the contents, so a copy of the right length with other
// bytes still counts as present. A link is judged as itself and is refused.
bool IsCopyPresentIn(int typeFd, const CManifestEntry& entry) {
    if (typeFd < 0 || !IsPlainName(entry.row.backupName)) return false;
    struct stat st {};
    return ::fstatat(typeFd, entry.row.backupName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == entry.size;
}

CManifestWriter::~CManifestWriter() {
    // Closing also releases the lock. No end line is written here: a writer destroyed without
    // AppendEnd adds none.
    if (m_fd >= 0) ::close(m_fd);
}

// Returns 0 or an errno value, and 0 at once when already open. With `wait` it blocks until
// another holder lets go; without it a held lock gives EWOULDBLOCK.
int CManifestWriter::Open(const CTargetFolder& setFolder, bool wait) {
    if (m_fd >= 0) return 0;
    if (!setFolder.ok()) return setFolder.error();
    // Opened for reading too because the header and last byte of an existing manifest are read
    // back below; O_APPEND puts each write at the current end.
    const int fd = ::openat(setFolder.fd(), kManifestFileName,
                            O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;
    // Held until the writer closes: readers leave a live set alone. A file system that knows no
    // locks is written without.
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return EWOULDBLOCK;
    }
    struct stat st {};
    // The size is taken after the lock, so it includes what a previous holder wrote while this
    // call waited.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    // Set before the first Write, which works on m_fd and gives EBADF without it.
    m_fd = fd;
    if (st.st_size == 0) return Write(std::string(kManifestHeader) + "\n");
    // A set shared with a run of the same second keeps the version its manifest began with.
    const std::size_t headLength = std::strlen(kManifestHeaderV1);
    char head[32] = {};
    // One byte beyond the header is read to make sure the line ends there; a longer first line
    // that merely begins the same way leaves m_version alone.
    if (::pread(fd, head, headLength + 1, 0) == static_cast<ssize_t>(headLength + 1) &&
        (head[headLength] == '\n' || head[headLength] == '\r')) {
        const std::string_view header(head, headLength);
        if (header == kManifestHeaderV1) m_version = 1;
        if (header == kManifestHeaderV2) m_version = 2;
    }
    // A run of the same second before this one may have been cut off mid-line: the next line
    // starts on a line of its own.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') return Write("\n");
    return 0;
}

// The version is settled in Open, so a line formatted before that could differ from what the
// manifest's header announces.
int CManifestWriter::Append(const CManifestEntry& entry) {
    return AppendLines(FormatManifestEntry(entry, m_version), 1);
}

// `lines` must be complete lines, newlines included, in the manifest's version, and `count` the
// number of copies in them; neither is checked.
int CManifestWriter::AppendLines(const std::string& lines, std::uint64_t count) {
    // The first failure sticks: later calls return it without writing, so nothing is added behind
    // a line that may be cut off.
    if (const int failed = m_failure.load(); failed != 0) return failed;
    const int error = Write(lines);
    if (error == 0) {
        // Counted only once the whole text is written, since AppendEnd puts this total in the end
        // line.
        m_entries += count;
    } else {
        int none = 0;
        // The exchange succeeds only while the stored value is still 0, so of several failures the
        // first one is kept.
        m_failure.compare_exchange_strong(none, error);
    }
    return error;
}

// After a failed append no end line is written. The total covers this writer's own copies, not
// those already in a manifest it shares.
int CManifestWriter::AppendEnd() {
    if (const int failed = m_failure.load(); failed != 0) return failed;
    return Write(FormatManifestEnd(m_entries.load()));
}

int CManifestWriter::Write(const std::string& line) {
    if (m_fd < 0) return EBADF;
    // One write per line: a crash leaves whole lines, or at worst one cut-off last line.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing and reports no error would otherwise repeat forever.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
