#include "engine/BackupRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/FileRecord.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "settings/TypeEntries.h"

namespace {

constexpr const char* kCopyOk = " Copy OK, save info into database";
constexpr const char* kCopyFailed = " Copy Failed";
constexpr const char* kCannotRead = " Skipped, cannot be read";
constexpr const char* kNotRecorded = " Copy OK, but not recorded in database";

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A file type that is no single folder name would put copies outside the set folder.
bool IsUsableFolderName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool Aborted(const CBackupRunOptions& options) {
    return options.abortFlag != nullptr && options.abortFlag->load(std::memory_order_relaxed) != 0;
}

// Each end of a run: the lock first, then the button, as the window's close checks expect.
void EndRun(IBackupHost& host) {
    ReleaseRunLock();
    host.EnableInstallService(true);
}

// Copies at least this large start their way to the disk at once, so the one flush at the end of
// the run finds little left to write; smaller ones are not worth the extra open.
constexpr std::uint64_t kEarlyWritebackBytes = 1u << 20;

void StartWriteback(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Asks for the write-out without waiting for it; the flush at the end still makes it certain.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// What stays fixed for the whole run.
struct CRun {
    IBackupHost& host;
    CCatalogue& catalogue;
    const std::string& stamp;
    CBackupRunSummary& summary;
};

// Copies one found file into its type folder under its own name, or the first free numbered name,
// and records it.
void CopyRecord(CRun& run, const CFileRecord& record, const std::string& typeFolder,
                const std::string& fileType) {
    const std::string name = record.GetFileName();
    const std::string& source = record.m_strPath;

    // A file held open for writing elsewhere, unreadable, vanished, or no regular file (a FIFO would
    // block the run): nothing is copied, but the user learns of it.
    if (!IsFilePresent(source)) {
        run.host.AddLogLine(source + kCannotRead);
        ++run.summary.unreadable;
        return;
    }

    std::string backupName = name;
    std::string target = JoinPath(typeFolder, name);
    CopyResult result = CopyFileNoReplace(source, target);
    if (result.status == CopyStatus::TargetExists) {
        // A name that exists but is not a readable file (a folder, a FIFO, a file being written)
        // makes the copy report TargetExists too: go on to the next number, so the search ends.
        for (std::uint64_t n = 1;; ++n) {
            std::string candidateName = NumberedName(name, n);
            std::string candidate = JoinPath(typeFolder, candidateName);
            if (IsFilePresent(candidate)) continue;
            result = CopyFileNoReplace(source, candidate);
            if (result.status != CopyStatus::TargetExists) {
                backupName = std::move(candidateName);
                target = std::move(candidate);
                break;
            }
        }
    }

    switch (result.status) {
        case CopyStatus::Ok: {
            if (record.m_nSize >= kEarlyWritebackBytes) StartWriteback(target);
            const CBackupRow row{name,
                                 backupName,
                                 fileType,
                                 source,
                                 target,
                                 run.stamp,
                                 FormatLocalTime(record.m_timeWritten, kStampFormat)};
            // The row follows the complete copy, so a row never stands for a missing file.
            if (run.catalogue.InsertBackupRow(row)) {
                run.host.AddLogLine(source + kCopyOk);
                ++run.summary.copied;
            } else {
                run.host.AddLogLine(source + kNotRecorded);
                ++run.summary.unrecorded;
            }
            break;
        }
        case CopyStatus::SourceUnreadable:
            run.host.AddLogLine(source + kCannotRead);
            ++run.summary.unreadable;
            break;
        default:
            run.host.AddLogLine(source + kCopyFailed);
            ++run.summary.copyFailed;
            break;
    }
}

// One pair of source folder and ticked type entry: a fresh scan, the folders, the copies.
void BackupPair(CRun& run, const CBackupRunOptions& options, const std::string& backupFolder,
                const std::string& sourceFolder, const std::string& entryText) {
    const std::string pattern = ExtractTypePattern(entryText);
    CFileRecordArray records;
    // The backup folder may lie inside a source folder: earlier sets must not be backed up again.
    records.FindFiles(sourceFolder, pattern, true, 0, false, options.abortFlag, nullptr, backupFolder);
    if (Aborted(options)) return;  // a scan cut short is no list to copy from

    const std::string fileType = FileTypeOfPattern(pattern);
    const std::string setFolder = backupFolder + run.stamp + "/";
    const std::string typeFolder = setFolder + fileType;
    // From the second pair on the set folder is there already, so its result says nothing.
    MakeDirectory(setFolder);
    const bool usable = IsUsableFolderName(fileType);
    if (usable) MakeDirectory(typeFolder);
    if (!usable || !IsDirectory(typeFolder)) run.host.AddLogLine("Unable to create dir: " + typeFolder);

    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        if (Aborted(options)) return;
        if (!usable) {
            run.host.AddLogLine(records[i].m_strPath + kCopyFailed);
            ++run.summary.copyFailed;
            continue;
        }
        CopyRecord(run, records[i], typeFolder, fileType);
    }
}

}  // namespace

CBackupRunSummary BackupThreadProc(IBackupHost& host, const CBackupRunOptions& options) {
    CBackupRunSummary summary;

    const std::string folderText = host.BackupFolderText();
    if (folderText.empty()) {
        host.ShowMessage("Please input a valid Directory");
        EndRun(host);
        return summary;
    }
    const std::string backupFolder = WithTrailingSlash(folderText);

    CSystemClock systemClock;
    const IClock& clock = options.clock != nullptr ? *options.clock : systemClock;
    const std::string stamp = FormatLocalTime(clock.Now(), kStampFormat);

    host.AddLogLine("Access 2000 set");
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(options.cataloguePath);
    if (!catalogue) {
        // Nothing is created and the service is left alone.
        host.AddLogLine("Exception occurs");
        EndRun(host);
        return summary;
    }
    summary.catalogueOpened = true;

    host.AddLogLine("Starting.... , checking if backup service is running... please wait");
    host.StopServiceAndWait();
    host.AddLogLine("Database connected");

    CRun run{host, *catalogue, stamp, summary};
    // Rows are counted once; each row's text and each entry's tick are read when their turn comes,
    // so a change made during the run counts for what the run comes to later.
    const int rowCount = host.SourceFolderCount();
    for (int row = 0; row < rowCount && !Aborted(options); ++row) {
        const std::string rowText = host.SourceFolderAt(row);
        if (rowText.empty()) continue;
        const std::string sourceFolder = WithTrailingSlash(rowText);
        const int entryCount = host.TypeEntryCount();
        for (int entry = 0; entry < entryCount && !Aborted(options); ++entry) {
            std::string entryText;
            const bool ticked = host.TypeEntryAt(entry, entryText);
            if (!ticked || entryText.empty()) continue;
            BackupPair(run, options, backupFolder, sourceFolder, entryText);
        }
    }
    summary.aborted = Aborted(options);

    catalogue.reset();
    host.AddLogLine("Restarting service");
    host.RestartService();

    // One flush for the whole run instead of one per file: a power cut must not lose copies whose
    // rows say they are there.
    if (summary.copied + summary.unrecorded > 0 && !SyncFileSystem(backupFolder)) {
        summary.flushFailed = true;
        host.AddLogLine("Unable to flush the backup folder to disk: " + backupFolder);
    }
    host.AddLogLine(summary.aborted ? "Backup stopped before the end" : "Backup Complete");
    EndRun(host);
    return summary;
}

bool BackupNowCheck(int rowCount, const std::string& backupFolder, const CBackupNowActions& actions) {
    if (rowCount <= 0 || backupFolder.empty()) {
        if (actions.showMessage) actions.showMessage("Please select source folder and backup folder first");
        return false;
    }
    if (IsRunLockHeld()) {
        if (actions.addLogLine) actions.addLogLine("Please wait till backup complete");
        return false;
    }
    if (actions.enableInstallService) actions.enableInstallService(false);
    if (!TakeRunLock()) {
        // Only the window's thread takes the lock, so this means a run began in between; it
        // enables the button itself when it ends.
        if (actions.addLogLine) actions.addLogLine("Please wait till backup complete");
        return false;
    }
    return true;
}

bool StartBackupThread(std::shared_ptr<IBackupHost> host, CBackupRunOptions options,
                       const CBackupNowActions& actions) {
    try {
        std::thread worker([host = std::move(host), options = std::move(options)]() mutable {
            BackupThreadProc(*host, options);
        });
        worker.detach();
        return true;
    } catch (const std::system_error&) {
        ReleaseRunLock();
        if (actions.enableInstallService) actions.enableInstallService(true);
        return false;
    }
}

std::string NumberedName(const std::string& name, std::uint64_t n, std::size_t maxBytes) {
    const std::string digits = std::to_string(n);
    if (name.size() + digits.size() <= maxBytes) return name + digits;

    const std::size_t excess = name.size() + digits.size() - maxBytes;
    const bool utf8 = IsValidUtf8(name);
    // Cuts the first `length` bytes back to `length - excess`, never inside a UTF-8 character.
    auto keepOf = [&](std::size_t length) -> std::size_t {
        if (length <= excess) return 0;
        std::size_t keep = length - excess;
        if (utf8) {
            while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        }
        return keep;
    };

    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        // The extension stays, so the copy keeps its type; a stem cut away whole would leave a
        // hidden name, so then the whole name is cut instead.
        const std::size_t keep = keepOf(dot);
        if (keep > 0) return name.substr(0, keep) + name.substr(dot) + digits;
    }
    return name.substr(0, keepOf(name.size())) + digits;
}
