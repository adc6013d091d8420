/*
 * Builds the lines of a set's manifest from scanned records and the digests of their copies, and
 * hands them to the writer. StartPair sets the records, type and name tables that the later calls
 * index into, so it comes before the lines and names of each pair. In a fresh set the names given
 * are remembered in memory, and those known to be free let many lines go out in one write. After a
 * failed append On() is false, and Note, NoteLink and NoteLinks write nothing; Close adds the end
 * line last.
 */
#include "engine/run/RunManifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/manifest/Manifest.h"
#include "engine/run/BackupRun.h"
#include "engine/run/CopyPipeline.h"
#include "engine/run/EarlierCopies.h"
#include "engine/run/FreeNames.h"
#include "engine/run/RunTexts.h"

CRunManifest::CRunManifest(CManifestWriter* writer, IBackupHost& host, CBackupRunSummary& summary,
                           std::string stamp, std::string setFolder, bool freshSet)
    : m_writer(writer),
      m_host(host),
      m_summary(summary),
      m_stamp(std::move(stamp)),
      m_setFolder(std::move(setFolder)),
      m_freshSet(freshSet) {}

// The writer is only borrowed and is left as it is; the second descriptor is the one thing owned
// here.
CRunManifest::~CRunManifest() {
    if (m_syncFd >= 0) ::close(m_syncFd);
}

// The flag set here turns On() false and makes OpenIn, ReportFailure and Close return at once,
// which keeps the problem to a single log line.
void CRunManifest::Fail(int error) {
    m_summary.manifestFailed = true;
    const std::string path = m_setFolder + kManifestFileName;
    m_summary.NoteProblem(path);
    m_host.AddLogLine(kRunManifestFailed.str() + path + " (" + std::strerror(error) + ")");
}

void CRunManifest::OpenIn(const CTargetFolder& setDir) {
    if (m_writer == nullptr || m_writer->IsOpen() || m_summary.manifestFailed) return;
    if (const int error = m_writer->Open(setDir); error != 0) {
        Fail(error);
        return;
    }
    // When this open fails m_syncFd stays negative: StartWriteback then does nothing, but lines
    // are still appended.
    m_syncFd = ::openat(setDir.fd(), kManifestFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void CRunManifest::StartWriteback() {
    // About a megabyte of lines.
    constexpr std::uint64_t kWritebackLines = 8192;
    if (m_syncFd < 0 || m_writer->Entries() < m_writebackAt + kWritebackLines) return;
    m_writebackAt = m_writer->Entries();
    ::sync_file_range(m_syncFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// The writer is asked as well as the flag, because NoteAhead leaves a failed append unreported:
// lines must stop even before ReportFailure has set the flag.
bool CRunManifest::On() const {
    return m_writer != nullptr && m_writer->IsOpen() && !m_summary.manifestFailed && m_writer->Failure() == 0;
}

void CRunManifest::CNamesGiven::Settle() {
    taken.reserve(taken.size() + deferred.size());
    for (std::string& key : deferred) taken.insert(std::move(key));
    deferred.clear();
}

CRunManifest::CNamesGiven& CRunManifest::NamesIn(const std::string& typeFolder) {
    if (m_namesHere != nullptr && typeFolder == m_typeFolder) return *m_namesHere;
    // A new entry may rehash the map, but references to its elements stay valid, so m_namesHere
    // survives it.
    CNamesGiven& names = m_names[typeFolder];
    names.Settle();
    return names;
}

// The records are kept by pointer and must outlive the calls made for the pair. The tables of the
// pair before are cleared ahead of the early returns, so in a shared set, or with no lines being
// written, SureToBeFree answers false for every index.
void CRunManifest::StartPair(const CFileRecordArray& records, const std::string& fileType,
                             const std::string& typeFolder, std::int64_t scanStartNs) {
    m_records = &records;
    m_fileType = fileType;
    m_scanStartNs = scanStartNs;
    m_sureFree.clear();
    m_keys.clear();
    m_namesHere = nullptr;
    if (!m_freshSet || m_writer == nullptr) return;
    m_namesHere = &m_names[typeFolder];
    m_typeFolder = typeFolder;
    // Settled first, since NamesSureToBeFree is given `taken` alone and would miss the names an
    // earlier pair of this folder deferred.
    m_namesHere->Settle();
    if (!On()) return;
    m_sureFree = NamesSureToBeFree(records, m_namesHere->taken, &m_keys);
    m_namesHere->deferred.reserve(records.GetSize());
}

bool CRunManifest::SureToBeFree(std::size_t index) const {
    return index < m_sureFree.size() && m_sureFree[index] != 0;
}

// The view points into m_fileDate and holds only until another second is asked for, so it must be
// used before the next record's date is formatted.
std::string_view CRunManifest::FileDateOf(TimeSeconds written) {
    // Files of one tree are often written in the same second: the last date is formatted once.
    if (!m_hasFileDate || written != m_fileDateOf) {
        m_fileDate = FormatLocalTime(written, kStampFormat);
        m_fileDateOf = written;
        m_hasFileDate = true;
    }
    return m_fileDate;
}

CManifestLineFields CRunManifest::OwnNameFields(std::size_t index) {
    const CFileRecord& record = (*m_records)[index];
    const std::string_view path = record.m_strPath;
    const std::size_t slash = path.rfind('/');
    // "/a/b.txt" gives "b.txt"; a path without a slash is its own name.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    CManifestLineFields fields;
    fields.fileName = name;
    fields.backupName = name;
    fields.fileType = m_fileType;
    fields.filePath = path;
    fields.backupDate = m_stamp;
    fields.fileDate = FileDateOf(record.m_timeWritten);
    return fields;
}

// Adds to m_lines without clearing it, so callers clear it once and can gather several lines for
// one write. The identity and metadata are locals passed by address, so the line has to be
// formatted before this returns.
void CRunManifest::AppendLine(CManifestLineFields fields, std::size_t index, const CCopyDigest& digest,
                              std::uint64_t copyInode) {
    const CFileRecord& record = (*m_records)[index];
    m_backupPath.assign(fields.fileType);
    m_backupPath += '/';
    m_backupPath += fields.backupName;
    fields.backupPath = m_backupPath;
    fields.size = digest.size;
    fields.hash = digest.hash;
    CSourceIdentity identity;
    if (SettledIdentity(record, m_scanStartNs, copyInode, identity)) fields.identity = &identity;
    // What a restore gives back where the backup disk keeps no modes or coarser times.
    const CSourceMetadata metadata{record.m_dwAttributes, record.m_writtenNs, digest.hasOwner, digest.owner,
                                   digest.group};
    if (record.m_writtenNs != 0) fields.metadata = &metadata;
    AppendManifestEntry(m_lines, fields, m_writer->Version());
}

namespace {

CManifestLineFields FieldsOfRow(const CBackupRow& row) {
    CManifestLineFields fields;
    fields.fileName = row.fileName;
    fields.backupName = row.backupName;
    fields.fileType = row.fileType;
    fields.filePath = row.filePath;
    fields.backupDate = row.backupDate;
    fields.fileDate = row.fileDate;
    return fields;
}

}  // namespace

// Uses the writer without asking On(), so the caller must have done so. Copies that failed, are
// noted already or might find their name taken are passed over. `count` starts at one for `staged`
// itself and tells the writer how many lines m_lines holds.
void CRunManifest::NoteAhead(CCopyPipeline& pipeline, std::size_t index, CStagedResult& staged) {
    m_lines.clear();
    AppendLine(OwnNameFields(index), index, staged.digest, staged.copy.Inode());
    std::uint64_t count = 1;
    pipeline.VisitStagedAhead(index, [&](std::size_t j, CStagedResult& next) {
        if (!next.result.ok() || next.noted || !SureToBeFree(j)) return;
        next.noted = true;
        AppendLine(OwnNameFields(j), j, next.digest, next.copy.Inode());
        ++count;
    });
    staged.noted = m_writer->AppendLines(m_lines, count) == 0;
    StartWriteback();
}

void CRunManifest::Note(CBackupRow row, std::size_t index, const CStagedResult& staged) {
    if (!On()) return;
    m_lines.clear();
    AppendLine(FieldsOfRow(row), index, staged.digest, staged.copy.Inode());
    m_writer->AppendLines(m_lines, 1);
    ReportFailure();
    StartWriteback();
}

// A hard link shares the inode of the earlier copy, so that inode goes into the identity check in
// place of a new copy's.
void CRunManifest::NoteLink(CBackupRow row, std::size_t index, const CEarlierCopy& earlier) {
    if (!On()) return;
    m_lines.clear();
    // The hash is the earlier line's: the link is the very file it was worked out from.
    AppendLine(FieldsOfRow(row), index, CCopyDigest{earlier.hash, earlier.size}, earlier.identity.copyInode);
    m_writer->AppendLines(m_lines, 1);
    ReportFailure();
    StartWriteback();
}

// An empty list gives false too, so true means that lines were really appended.
bool CRunManifest::NoteLinks(const std::vector<std::pair<std::size_t, const CEarlierCopy*>>& links) {
    if (!On() || links.empty()) return false;
    m_lines.clear();
    for (const auto& [index, earlier] : links) {
        // The hash is the earlier line's: the link is the very file it was worked out from.
        AppendLine(OwnNameFields(index), index, CCopyDigest{earlier->hash, earlier->size},
                   earlier->identity.copyInode);
    }
    const bool ok = m_writer->AppendLines(m_lines, links.size()) == 0;
    ReportFailure();
    StartWriteback();
    return ok;
}

bool CRunManifest::OwnNameTaken(const CTargetFolder& folder, const std::string& typeFolder,
                                const std::string& name) {
    if (!On()) return false;
    return m_freshSet ? GivenInRun(typeFolder, name) : NameTaken(folder, name);
}

bool CRunManifest::GivenInRun(const std::string& typeFolder, const std::string& name) {
    return On() && m_freshSet && NamesIn(typeFolder).taken.count(NameKey(name)) != 0;
}

void CRunManifest::Named(const std::string& typeFolder, const std::string& name, std::size_t index) {
    if (!m_freshSet || m_writer == nullptr) return;
    CNamesGiven& names = NamesIn(typeFolder);
    // Deferring takes the pair's own folder, a name sure to be free and a key not yet moved away;
    // a second call for the same index finds the key empty and inserts directly.
    if (&names == m_namesHere && SureToBeFree(index) && index < m_keys.size() && !m_keys[index].empty()) {
        const std::string_view path = (*m_records)[index].m_strPath;
        // A copy given any other name must show in `taken` at once, since the pair's check covered
        // own names alone. Without a slash, npos + 1 wraps to 0 and the whole path is compared.
        if (name == path.substr(path.rfind('/') + 1)) {
            names.deferred.push_back(std::move(m_keys[index]));
            m_keys[index].clear();
            return;
        }
    }
    names.taken.insert(NameKey(name));
}

void CRunManifest::ReportFailure() {
    if (m_writer == nullptr || m_summary.manifestFailed || m_writer->Failure() == 0) return;
    Fail(m_writer->Failure());
}

void CRunManifest::Close() {
    // An unrecorded copy or a failed flush leaves the manifest without its end line, and is not
    // counted as a manifest failure.
    if (m_writer == nullptr || !m_writer->IsOpen() || m_summary.manifestFailed || m_summary.unrecorded != 0 ||
        m_summary.flushFailed)
        return;
    if (const int error = m_writer->AppendEnd(); error != 0) {
        Fail(error);
        return;
    }
    // The flush before covered the copies and their lines; this one the end line.
    if (m_syncFd >= 0 && ::fdatasync(m_syncFd) != 0) Fail(errno);
}
