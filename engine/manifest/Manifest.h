#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/catalogue/Catalogue.h"
#include "platform/ContentHash.h"

class CTargetFolder;

// Every backup set holds a manifest beside its type folders: one line per copy, appended before
// the copy gets its name, holding what the copy's catalogue row holds and the copy's content hash.
// So the catalogue can be mended after a crash, rebuilt from the backup folder alone, and every
// copy checked against its hash. The format is written down in docs/manifest.md.
inline constexpr const char* kManifestFileName = "quillarc-manifest.txt";
// The header a run writes (version 3: copy lines may carry the source's mode, owner, group and
// modification time, and its identity); versions 2 (identity only) and 1 (neither) are still read.
inline constexpr const char* kManifestHeader = "quillarc-manifest 3";
inline constexpr const char* kManifestHeaderV2 = "quillarc-manifest 2";
inline constexpr const char* kManifestHeaderV1 = "quillarc-manifest 1";
inline constexpr int kManifestVersion = 3;
// Longer lines are no line of ours: a name is at most 255 bytes (765 escaped) and a path at most a
// few thousand.
inline constexpr std::size_t kMaxManifestLine = 64 * 1024;

// The source file as a copy was made from it, and the copy's own inode: what a later run compares
// to tell an unchanged file, and to know the copy it would link to is still the one made.
struct CSourceIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t writtenNs = 0;  // modification time, nanoseconds since the epoch
    std::int64_t changedNs = 0;  // status-change time, nanoseconds since the epoch
    std::uint32_t mode = 0;      // st_mode: type and permission bits
    std::uint64_t copyInode = 0;
    bool operator==(const CSourceIdentity&) const = default;
};

// What a restore gives back where the backup disk could not keep it (exFAT keeps no modes, and its
// times are coarser): the source's mode and modification time, and its owner and group when known.
struct CSourceMetadata {
    std::uint32_t mode = 0;      // st_mode: type and permission bits
    std::int64_t writtenNs = 0;  // modification time, nanoseconds since the epoch
    bool hasOwner = false;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool operator==(const CSourceMetadata&) const = default;
};

// One copy's line. `row.backupPath` holds the copy's path inside the set folder ("DOC/report.doc1").
// `hasIdentity` tells whether the line carries the source's identity (version 2 lines may; a line
// without one never lets a later run link to its copy).
struct CManifestEntry {
    CBackupRow row;
    std::uint64_t size = 0;
    CContentHash hash;
    bool hasIdentity = false;
    CSourceIdentity identity{};
    // Version 3 lines may carry it; read from a version 2 line's identity, it has no owner.
    bool hasMetadata = false;
    CSourceMetadata metadata{};
};

// Field escaping: bytes outside printable ASCII (space included as printable) and "%" become "%"
// and two upper-case hex digits, so a tab or a newline in a name never breaks a line.
std::string EscapeManifestField(std::string_view field);
// The same, appended to `out`.
void AppendEscapedManifestField(std::string& out, std::string_view field);
// The reverse; false for a "%" not followed by two hex digits.
bool UnescapeManifestField(std::string_view field, std::string& out);

// The line of one copy, newline included; of `version` 1 without the source's identity, below 3
// without its metadata.
std::string FormatManifestEntry(const CManifestEntry& entry, int version = kManifestVersion);
// The fields of one copy's line as views, so that a run writes its lines straight from what it
// holds, without copying every field into a CManifestEntry first.
struct CManifestLineFields {
    std::string_view fileName, backupName, fileType, filePath, backupPath, backupDate, fileDate;
    std::uint64_t size = 0;
    CContentHash hash;
    const CSourceMetadata* metadata = nullptr;  // null: the line has none
    const CSourceIdentity* identity = nullptr;
};
// Appends the line FormatManifestEntry gives for these fields to `out`.
void AppendManifestEntry(std::string& out, const CManifestLineFields& fields, int version = kManifestVersion);
// The line that closes a run's lines: every copy named above it has its catalogue row.
std::string FormatManifestEnd(std::uint64_t copies);

// Parses one line (without its newline) as a copy's line of the set `stamp`, in a manifest of
// `version`. False with the reason for a line that is no copy's line or that could point outside
// the set folder.
bool ParseManifestEntry(std::string_view line, const std::string& stamp, CManifestEntry& entry,
                        std::string& reason, int version = kManifestVersion);

// What reading a manifest found besides its copies' lines.
struct CManifestReadResult {
    bool found = false;       // there was a manifest file
    int error = 0;            // errno of a failed open or read (0: none)
    bool live = false;        // a run is writing it still: nothing was read
    bool known = false;       // its header is of a version this program reads
    int version = 0;          // that version
    bool closed = false;      // its last line is an end line: every copy above has its row
    std::uint64_t lines = 0;  // complete lines read
    std::uint64_t entries = 0;
    std::uint64_t superseded = 0;  // earlier lines for a copy that a later line names again
    std::uint64_t problems = 0;
};

// Reads the manifest of the set folder `setFolder` (ending in "/") named `stamp`, line by line,
// with memory bounded by one line (and the set of copy paths) whatever the file's size. `onEntry`
// gets each sound copy line, in order, once per copy path: of several lines for one copy the last
// counts, since a copy is named right after its line and never again (the earlier ones are skipped
// without a word); `onProblem` gets the line number and the reason of each line that is skipped. A
// last line cut off before its newline is a crash mid-write: skipped and reported. Lines may end in
// a carriage return before their line feed. A manifest that a live writer holds (see
// CManifestWriter) is not read: `live` says so. Neither the set folder nor the manifest may be a
// link.
CManifestReadResult ReadManifest(
    const std::string& setFolder, const std::string& stamp,
    const std::function<void(const CManifestEntry&)>& onEntry,
    const std::function<void(std::uint64_t line, const std::string&)>& onProblem);

// Whether the manifest of `setFolder` ends in an end line, read from its last bytes only. A set
// without a manifest counts as closed: there is nothing to recover from it.
bool IsManifestClosed(const std::string& setFolder);

// The set folder `setFolder` (ending in "/") opened as a folder, the backup folder above it with
// links followed and the set folder itself without: -1 with errno when it is no folder of its own.
int OpenSetFolder(const std::string& setFolder);
// The type folder `fileType` of the set folder opened as `setFd`, opened without following a link;
// -1 when it is no folder of its own.
int OpenTypeFolder(int setFd, const std::string& fileType);
// Whether the copy of `entry` is in the type folder opened as `typeFd`: a regular file (no link) of
// the entry's size.
bool IsCopyPresentIn(int typeFd, const CManifestEntry& entry);

// Appends lines to the manifest of one set, one write per line, so a line is in the file before
// the copy it names gets its name. Open and AppendEnd on the run's thread while nothing else
// writes; Append from any thread (each line is one append, so lines never interleave). While open,
// the writer holds an exclusive flock on the manifest, so readers elsewhere can tell a live set
// from one whose run was cut off.
class CManifestWriter {
public:
    CManifestWriter() = default;
    ~CManifestWriter();
    CManifestWriter(const CManifestWriter&) = delete;
    CManifestWriter& operator=(const CManifestWriter&) = delete;

    // Opens (creating it with its header) the manifest in the set folder; a link under its name is
    // not followed. Waits for the lock when `wait` is set (a reader holds it only while it reads);
    // without, a manifest that someone else holds gives EWOULDBLOCK. Returns 0 or the errno.
    int Open(const CTargetFolder& setFolder, bool wait = true);
    bool IsOpen() const { return m_fd >= 0; }
    // Returns 0 or the errno of the failed write.
    int Append(const CManifestEntry& entry);
    // Several lines made by FormatManifestEntry, `count` copies, in one write.
    int AppendLines(const std::string& lines, std::uint64_t count);
    int AppendEnd();
    // The version of the manifest's header: a manifest of an older version (a set shared with a
    // run of the same second by an older program) gets lines of that version.
    int Version() const { return m_version; }
    std::uint64_t Entries() const { return m_entries.load(); }
    // The errno of the first failed append; after it nothing more is written.
    int Failure() const { return m_failure.load(); }

private:
    int Write(const std::string& line);
    int m_fd = -1;
    int m_version = kManifestVersion;
    std::atomic<std::uint64_t> m_entries{0};
    std::atomic<int> m_failure{0};
};
