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

CRunManifest::~CRunManifest() {
    if (m_syncFd >= 0) ::close(m_syncFd);
}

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
    m_syncFd = ::openat(setDir.fd(), kManifestFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void CRunManifest::StartWriteback() {
    // About a megabyte of lines.
    constexpr std::uint64_t kWritebackLines = 8192;
    if (m_syncFd < 0 || m_writer->Entries() < m_writebackAt + kWritebackLines) return;
    m_writebackAt = m_writer->Entries();
    ::sync_file_range(m_syncFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool CRunManifest::On() const {
    return m_writer != nullptr && m_writer->IsOpen() && !m_summary.manifestFailed && m_writer->Failure() == 0;
}

void CRunManifest::StartPair(const CFileRecordArray& records, const std::string& fileType,
                             const std::string& typeFolder, std::int64_t scanStartNs) {
    m_records = &records;
    m_fileType = fileType;
    m_scanStartNs = scanStartNs;
    m_sureFree.clear();
    if (m_freshSet && On()) m_sureFree = NamesSureToBeFree(records, typeFolder, m_taken);
}

bool CRunManifest::SureToBeFree(std::size_t index) const {
    return index < m_sureFree.size() && m_sureFree[index] != 0;
}

CBackupRow CRunManifest::OwnNameRow(std::size_t index) const {
    const CFileRecord& record = (*m_records)[index];
    const std::string name = record.GetFileName();
    return CBackupRow{name,
                      name,
                      m_fileType,
                      record.m_strPath,
                      std::string(),
                      m_stamp,
                      FormatLocalTime(record.m_timeWritten, kStampFormat)};
}

CManifestEntry CRunManifest::EntryOf(CBackupRow row, std::size_t index, const CCopyDigest& digest,
                                     std::uint64_t copyInode) const {
    row.backupPath = row.fileType + "/" + row.backupName;
    CManifestEntry entry{std::move(row), digest.size, digest.hash};
    entry.hasIdentity = SettledIdentity((*m_records)[index], m_scanStartNs, copyInode, entry.identity);
    // What a restore gives back where the backup disk keeps no modes or coarser times.
    const CFileRecord& record = (*m_records)[index];
    entry.hasMetadata = record.m_writtenNs != 0;
    entry.metadata = {record.m_dwAttributes, record.m_writtenNs, digest.hasOwner, digest.owner, digest.group};
    return entry;
}

void CRunManifest::NoteAhead(CCopyPipeline& pipeline, std::size_t index, CStagedResult& staged) {
    struct CAhead {
        std::size_t index;
        CCopyDigest digest;
        std::uint64_t inode;
    };
    std::vector<CAhead> ahead;
    pipeline.VisitStagedAhead(index, [&](std::size_t j, CStagedResult& next) {
        if (!next.result.ok() || next.noted || !SureToBeFree(j)) return;
        next.noted = true;
        ahead.push_back({j, next.digest, next.copy.Inode()});
    });
    const auto ownNameLine = [&](std::size_t j, const CCopyDigest& digest, std::uint64_t inode) {
        return FormatManifestEntry(EntryOf(OwnNameRow(j), j, digest, inode), m_writer->Version());
    };
    std::string lines = ownNameLine(index, staged.digest, staged.copy.Inode());
    for (const CAhead& next : ahead) lines += ownNameLine(next.index, next.digest, next.inode);
    staged.noted = m_writer->AppendLines(lines, 1 + ahead.size()) == 0;
    StartWriteback();
}

void CRunManifest::Note(CBackupRow row, std::size_t index, const CStagedResult& staged) {
    if (!On()) return;
    m_writer->Append(EntryOf(std::move(row), index, staged.digest, staged.copy.Inode()));
    ReportFailure();
    StartWriteback();
}

void CRunManifest::NoteLink(CBackupRow row, std::size_t index, const CEarlierCopy& earlier) {
    if (!On()) return;
    // The hash is the earlier line's: the link is the very file it was worked out from.
    m_writer->Append(
        EntryOf(std::move(row), index, CCopyDigest{earlier.hash, earlier.size}, earlier.identity.copyInode));
    ReportFailure();
    StartWriteback();
}

bool CRunManifest::NoteLinks(const std::vector<std::pair<std::size_t, const CEarlierCopy*>>& links) {
    if (!On() || links.empty()) return false;
    std::string lines;
    for (const auto& [index, earlier] : links) {
        // The hash is the earlier line's: the link is the very file it was worked out from.
        lines +=
            FormatManifestEntry(EntryOf(OwnNameRow(index), index, CCopyDigest{earlier->hash, earlier->size},
                                        earlier->identity.copyInode),
                                m_writer->Version());
    }
    const bool ok = m_writer->AppendLines(lines, links.size()) == 0;
    ReportFailure();
    StartWriteback();
    return ok;
}

bool CRunManifest::OwnNameTaken(const CTargetFolder& folder, const std::string& typeFolder,
                                const std::string& name) const {
    if (!On()) return false;
    return m_freshSet ? m_taken.count(NameKey(typeFolder, name)) != 0 : NameTaken(folder, name);
}

void CRunManifest::Named(const std::string& typeFolder, const std::string& name) {
    if (m_freshSet && m_writer != nullptr) m_taken.insert(NameKey(typeFolder, name));
}

void CRunManifest::ReportFailure() {
    if (m_writer == nullptr || m_summary.manifestFailed || m_writer->Failure() == 0) return;
    Fail(m_writer->Failure());
}

void CRunManifest::Close() {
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
