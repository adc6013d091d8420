#include "engine/run/BackupRun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/run/CopyPipeline.h"
#include "engine/scanner/FileRecord.h"
#include "engine/run/FreeNames.h"
#include "engine/manifest/Manifest.h"
#include "engine/catalogue/RowRecorder.h"
#include "platform/DirListing.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "platform/Utf8.h"
#include "settings/TypeEntries.h"

namespace {

constexpr const char* kCopyOk = " Copy OK, save info into database";
constexpr const char* kCopyFailed = " Copy Failed";
constexpr const char* kCannotRead = " Skipped, cannot be read";
constexpr const char* kNotRecorded = " Copy OK, but not recorded in database";
constexpr const char* kChanged = " Copy Failed, the file changed while it was copied";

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

// What the run carries from file to file.
struct CRun {
    IBackupHost& host;
    const std::string& stamp;
    CBackupRunSummary& summary;
    CCopyPipeline& pipeline;
    CRowRecorder& recorder;
    // The set's manifest; null when the run writes none.
    CManifestWriter* manifest;
    // Log lines not yet written, in record order; a copy's line waits for its row.
    enum class LineKind { Copied, CannotRead, Failed, Changed };
    struct CPendingLine {
        std::string source;
        LineKind kind;
    };
    std::deque<CPendingLine> pending;
    std::size_t rowsPending = 0;
    // The last number each name took in each type folder during this run, by the plain name's
    // path. The folders are the run's own, so every lower number is taken already: the search for
    // the next free one goes on from there instead of from 1 (the link still refuses a taken name).
    std::unordered_map<std::string, std::uint64_t> lastNumber = {};
    // The set folder was made by this run, so the only names in its type folders are the run's:
    // NameKey of every name given so far. Empty in a set folder shared with an earlier run.
    bool freshSet = false;
    std::unordered_set<std::string> taken = {};
    // The pair in hand: its records, its type, and which records' own names are sure to be free.
    const CFileRecordArray* records = nullptr;
    std::string fileType = {};
    std::vector<char> sureFree = {};
};

// Rows handed to the recorder whose log lines are not written yet: enough to keep the recorder
// busy while the next copies are named, without a wake-up per row. A stop comes at most this many
// files after the one in hand, since every named copy still gets its row and its line.
constexpr std::size_t kRowLag = 32;

// Writes the due log lines in record order, a copy's line only after its row; waits for rows
// until no more than `lag` are outstanding.
void FlushLog(CRun& run, std::size_t lag) {
    // Past the lag, waits for half of it at once rather than for each row.
    if (run.rowsPending > lag) run.recorder.WaitForOutcomes(run.rowsPending - lag / 2);
    while (!run.pending.empty()) {
        const CRun::CPendingLine& line = run.pending.front();
        switch (line.kind) {
            case CRun::LineKind::Copied: {
                bool inserted = false;
                if (run.rowsPending > lag) {
                    inserted = run.recorder.Take();
                } else if (!run.recorder.TryTake(inserted)) {
                    return;
                }
                --run.rowsPending;
                if (inserted) {
                    run.host.AddLogLine(line.source + kCopyOk);
                    ++run.summary.copied;
                } else {
                    run.host.AddLogLine(line.source + kNotRecorded);
                    ++run.summary.unrecorded;
                    run.summary.NoteProblem(line.source);
                }
                break;
            }
            case CRun::LineKind::CannotRead:
                run.host.AddLogLine(line.source + kCannotRead);
                ++run.summary.unreadable;
                run.summary.NoteProblem(line.source);
                break;
            case CRun::LineKind::Failed:
                run.host.AddLogLine(line.source + kCopyFailed);
                ++run.summary.copyFailed;
                run.summary.NoteProblem(line.source);
                break;
            case CRun::LineKind::Changed:
                run.host.AddLogLine(line.source + kChanged);
                ++run.summary.changedWhileCopied;
                run.summary.NoteProblem(line.source);
                break;
        }
        run.pending.pop_front();
    }
}

bool IsDiskFull(const CopyResult& result) {
    return result.status == CopyStatus::Failed && (result.error == ENOSPC || result.error == EDQUOT);
}

bool ManifestOn(const CRun& run) {
    return run.manifest != nullptr && run.manifest->IsOpen() && !run.summary.manifestFailed &&
           run.manifest->Failure() == 0;
}

bool SureToBeFree(const CRun& run, std::size_t index) {
    return index < run.sureFree.size() && run.sureFree[index] != 0;
}

// The manifest line of record `index` of the pair in hand under its own name.
std::string OwnNameLine(const CRun& run, std::size_t index, const CCopyDigest& digest) {
    const CFileRecord& record = (*run.records)[index];
    const std::string name = record.GetFileName();
    CBackupRow row{name,
                   name,
                   run.fileType,
                   record.m_strPath,
                   run.fileType + "/" + name,
                   run.stamp,
                   FormatLocalTime(record.m_timeWritten, kStampFormat)};
    return FormatManifestEntry(CManifestEntry{std::move(row), digest.size, digest.hash});
}

// Writes the line of the copy in hand, whose own name is sure to be free, together with the lines of
// the copies staged after it whose names are sure to be free too: one write for many copies, each
// line still in the file before its copy is named.
void NoteAhead(CRun& run, std::size_t index, CStagedResult& staged) {
    std::vector<std::pair<std::size_t, CCopyDigest>> ahead;
    run.pipeline.VisitStagedAhead(index, [&](std::size_t j, CStagedResult& next) {
        if (!next.result.ok() || next.noted || !SureToBeFree(run, j)) return;
        next.noted = true;
        ahead.emplace_back(j, next.digest);
    });
    std::string lines = OwnNameLine(run, index, staged.digest);
    for (const auto& [j, digest] : ahead) lines += OwnNameLine(run, j, digest);
    staged.noted = run.manifest->AppendLines(lines, 1 + ahead.size()) == 0;
}

// A failed append is reported once; the run goes on without a manifest.
void ReportManifestFailure(CRun& run, const std::string& setFolder) {
    if (run.manifest == nullptr || run.summary.manifestFailed || run.manifest->Failure() == 0) return;
    run.summary.manifestFailed = true;
    run.host.AddLogLine("Unable to write the manifest: " + setFolder + kManifestFileName + " (" +
                        std::strerror(run.manifest->Failure()) + ")");
}

// Appends the manifest line of the copy about to be named `backupName`. After a failure the run goes
// on without a manifest (the rows still record the copies) and says so once.
void NoteInManifest(CRun& run, CBackupRow row, const CStagedResult& staged, const std::string& setFolder) {
    if (!ManifestOn(run)) return;
    row.backupPath = row.fileType + "/" + row.backupName;
    run.manifest->Append(CManifestEntry{std::move(row), staged.digest.size, staged.digest.hash});
    ReportManifestFailure(run, setFolder);
}

// Whether `name` is taken in the open folder: a manifest line must not name a copy whose link is
// bound to fail.
bool NameTaken(const CTargetFolder& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Names the staged copy of one found file in its type folder, under its own name or the first free
// numbered name, and records it. Copies arrive in record order, so names, rows and log lines are
// the same as if each file were copied only now.
void CommitRecord(CRun& run, const CFileRecord& record, std::size_t index, const CTargetFolder& folder,
                  const std::string& setFolder, const std::string& typeFolder, const std::string& fileType) {
    const std::string name = record.GetFileName();
    const std::string& source = record.m_strPath;
    const std::string fileDate = FormatLocalTime(record.m_timeWritten, kStampFormat);
    const CBackupRow rowOf{name, name, fileType, source, std::string(), run.stamp, fileDate};

    CStagedResult staged = run.pipeline.Take(index);
    // A source written to while it was copied gave no true copy; a second try usually finds it
    // settled. One that changes again is reported, never recorded as good.
    if (staged.result.status == CopyStatus::SourceChanged) staged = run.pipeline.StageAgain(index);
    // Copies staged beside this one may have taken the space it needed: it is tried again alone.
    if (IsDiskFull(staged.result)) staged = run.pipeline.Restage(index);

    // A file held open for writing elsewhere, unreadable, vanished, or no regular file (a FIFO would
    // block the run) gives SourceUnreadable: nothing is copied, but the user learns of it.
    if (staged.result.ok() && !staged.noted && SureToBeFree(run, index) && ManifestOn(run)) {
        NoteAhead(run, index, staged);
        ReportManifestFailure(run, setFolder);
    }
    CopyResult result = staged.result;
    std::string backupName = name;
    std::string target = JoinPath(typeFolder, name);
    if (result.ok()) {
        // A name that clashed before in this run is taken still: straight to the numbers.
        if (staged.noted) {
            // Its line is written and its name sure to be free.
            result = staged.copy.LinkAs(name);
        } else if (run.lastNumber.count(target) != 0 ||
                   (ManifestOn(run) && (run.freshSet ? run.taken.count(NameKey(typeFolder, name)) != 0
                                                     : NameTaken(folder, name)))) {
            result = CopyResult{CopyStatus::TargetExists, EEXIST};
        } else {
            NoteInManifest(run, rowOf, staged, setFolder);
            result = staged.copy.LinkAs(name);
        }
    }
    if (result.status == CopyStatus::TargetExists) {
        // A name that exists but is not a readable file (a folder, a FIFO, a file being written)
        // refuses the link too: go on to the next number, so the search ends.
        std::uint64_t& last = run.lastNumber[target];
        for (std::uint64_t n = last + 1;; ++n) {
            std::string candidateName = NumberedName(name, n);
            std::string candidate = JoinPath(typeFolder, candidateName);
            ++run.summary.clashProbes;
            if (IsFilePresent(candidate)) continue;
            CBackupRow numbered = rowOf;
            numbered.backupName = candidateName;
            NoteInManifest(run, std::move(numbered), staged, setFolder);
            result = staged.copy.LinkAs(candidateName);
            if (result.status != CopyStatus::TargetExists) {
                if (result.ok()) last = n;
                backupName = std::move(candidateName);
                target = std::move(candidate);
                break;
            }
        }
    }
    ReportManifestFailure(run, setFolder);
    if (result.ok() && run.freshSet && run.manifest != nullptr)
        run.taken.insert(NameKey(typeFolder, backupName));
    switch (result.status) {
        case CopyStatus::Ok:
            // The row follows the complete, named copy, so a row never stands for a missing file.
            run.recorder.Submit(CBackupRow{name, backupName, fileType, source, target, run.stamp, fileDate});
            ++run.rowsPending;
            run.pending.push_back({source, CRun::LineKind::Copied});
            break;
        case CopyStatus::SourceUnreadable:
            run.pending.push_back({source, CRun::LineKind::CannotRead});
            break;
        case CopyStatus::SourceChanged:
            run.pending.push_back({source, CRun::LineKind::Changed});
            break;
        default:
            run.pending.push_back({source, CRun::LineKind::Failed});
            break;
    }
    FlushLog(run, kRowLag);
}

// One pair of source folder and ticked type entry: a fresh scan, the folders, the copies.
// `backupId` is the backup folder's identity (null when it is not there); `reported` holds the folders
// already logged for this source folder, so one left out by every pair's scan is named once.
void BackupPair(CRun& run, const CBackupRunOptions& options, const std::string& backupFolder,
                const std::string& sourceFolder, const std::string& entryText, const FileId* backupId,
                std::set<std::string>& reported) {
    const std::string pattern = ExtractTypePattern(entryText);
    CFileRecordArray records;
    std::vector<CUnreadFolder> unread;
    // The backup folder may lie inside a source folder: earlier sets must not be backed up again.
    records.FindFiles(sourceFolder, pattern, true, 0, false, options.abortFlag, nullptr, backupId, &unread);
    // Files the scan could not reach are not in the list: the user learns which folders they were.
    for (const CUnreadFolder& folder : unread) {
        if (!reported.insert(folder.path).second) continue;
        run.host.AddLogLine("Unable to read folder: " + folder.path + " (" +
                            std::generic_category().message(folder.error) + ")");
        ++run.summary.foldersUnread;
        run.summary.NoteProblem(folder.path);
    }
    if (Aborted(options)) return;  // a scan cut short is no list to copy from

    const std::string fileType = FileTypeOfPattern(pattern);
    const std::string setFolder = backupFolder + run.stamp + "/";
    const std::string typeFolder = setFolder + fileType;
    // From the second pair on the set folder is there already, so its result says nothing. The
    // backup folder may be a link; the set and type folders are the run's own and are opened without
    // following one, so a link planted under their names cannot send the copies elsewhere.
    const bool usable = IsUsableFolderName(fileType);
    const CTargetFolder setDir = CTargetFolder(backupFolder).Subfolder(run.stamp, true);
    const CTargetFolder folder = usable ? setDir.Subfolder(fileType, true) : CTargetFolder();
    if (!usable || !folder.ok()) run.host.AddLogLine("Unable to create dir: " + typeFolder);
    if (run.manifest != nullptr && !run.manifest->IsOpen() && !run.summary.manifestFailed && setDir.ok() &&
        usable && folder.ok()) {
        if (const int error = run.manifest->Open(setDir); error != 0) {
            run.summary.manifestFailed = true;
            run.host.AddLogLine("Unable to write the manifest: " + setFolder + kManifestFileName + " (" +
                                std::strerror(error) + ")");
        }
    }

    if (!usable) {
        for (std::size_t i = 0; i < records.GetSize() && !Aborted(options); ++i) {
            run.host.AddLogLine(records[i].m_strPath + kCopyFailed);
            ++run.summary.copyFailed;
            run.summary.NoteProblem(records[i].m_strPath);
        }
        return;
    }

    // Copies not yet named when the pair ends (an abort) are discarded; none is left under a name.
    struct CFinish {
        CCopyPipeline& pipeline;
        ~CFinish() { pipeline.Finish(); }
    } finish{run.pipeline};
    run.records = &records;
    run.fileType = fileType;
    run.sureFree.clear();
    if (run.freshSet && ManifestOn(run)) run.sureFree = NamesSureToBeFree(records, typeFolder, run.taken);
    run.pipeline.Start(records, folder);
    for (std::size_t i = 0; i < records.GetSize() && !Aborted(options); ++i)
        CommitRecord(run, records[i], i, folder, setFolder, typeFolder, fileType);
    // Every named copy gets its row and its line before anything else is logged.
    FlushLog(run, 0);
}

// Every pair of source-folder row and ticked type entry, in order. The copy workers and the row
// recorder end with it, before the catalogue is closed.
void BackupAllPairs(IBackupHost& host, const CBackupRunOptions& options, CCatalogue& catalogue,
                    const std::string& backupFolder, const std::string& stamp, CBackupRunSummary& summary,
                    CManifestWriter& manifest, bool freshSet) {
    const unsigned workers =
        options.copyWorkers < 0 ? DefaultCopyWorkers() : static_cast<unsigned>(options.copyWorkers);
    CCopyPipelineOptions pipelineOptions;
    pipelineOptions.hashCopies = options.writeManifest;
    CCopyPipeline pipeline(workers, CopyWindowFor(options.copyWindow),
                           options.pipelineHooks ? *options.pipelineHooks : CCopyPipelineHooks{},
                           pipelineOptions);
    CRowRecorder recorder(catalogue, workers > 0);
    CRun run{host, stamp, summary, pipeline, recorder, options.writeManifest ? &manifest : nullptr, {}, 0};
    run.freshSet = freshSet;

    // The backup folder is known by its identity, so a source folder or a subfolder that leads to
    // it by another spelling (a link, "//", "..") is recognised too.
    FileId backupId;
    const bool backupExists = IdOfPath(backupFolder, backupId);
    // Rows are counted once; each row's text and each entry's tick are read when their turn comes,
    // so a change made during the run counts for what the run comes to later.
    const int rowCount = host.SourceFolderCount();
    for (int row = 0; row < rowCount && !Aborted(options); ++row) {
        const std::string rowText = host.SourceFolderAt(row);
        if (rowText.empty()) continue;
        const std::string sourceFolder = WithTrailingSlash(rowText);
        std::set<std::string> reported;
        FileInfo source;
        if (!StatPath(sourceFolder, source)) {
            // An unmounted disk or a folder since removed: its files are not backed up, so say so.
            host.AddLogLine("Source folder not found: " + sourceFolder + " (" +
                            std::generic_category().message(errno) + ")");
            ++summary.foldersUnread;
            summary.NoteProblem(sourceFolder);
            reported.insert(sourceFolder);
        } else if (backupExists && source.id == backupId) {
            // Backing it up would copy every earlier set into the new one inside it.
            host.AddLogLine("Source folder is the backup folder, skipped: " + sourceFolder);
            ++summary.foldersUnread;
            summary.NoteProblem(sourceFolder);
            continue;
        }
        const int entryCount = host.TypeEntryCount();
        for (int entry = 0; entry < entryCount && !Aborted(options); ++entry) {
            std::string entryText;
            const bool ticked = host.TypeEntryAt(entry, entryText);
            if (!ticked || entryText.empty()) continue;
            BackupPair(run, options, backupFolder, sourceFolder, entryText,
                       backupExists ? &backupId : nullptr, reported);
        }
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
    // A relative folder would be taken from wherever the run happened to start, and its rows would
    // point nowhere for a later reader of the catalogue.
    if (folderText.front() != '/') {
        host.AddLogLine("Backup folder is not an absolute path: " + folderText);
        summary.backupFolderUnusable = true;
        EndRun(host);
        return summary;
    }
    const std::string backupFolder = WithTrailingSlash(folderText);

    CSystemClock systemClock;
    IClock& clock = options.clock != nullptr ? *options.clock : systemClock;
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
    catalogue->SetBusyBudget(&clock, options.catalogueBusyBudgetMs);
    // Before the set folder exists: recovery after a crash takes only the sets of this catalogue's runs.
    catalogue->RecordRun(stamp, ERunOrigin::Run);

    host.AddLogLine("Starting.... , checking if backup service is running... please wait");
    host.StopServiceAndWait();
    host.AddLogLine("Database connected");

    // Every copy would fail (a backup stick not plugged in, a folder renamed): one line says why
    // before the copies say that they failed.
    if (!IsDirectory(backupFolder)) {
        host.AddLogLine("Backup folder not found: " + folderText);
        summary.backupFolderUnusable = true;
    }
    // A run cut off before (a crash, a kill) left copies whose rows are missing; their manifests
    // still name them, so they are recorded before anything new is copied.
    if (!summary.backupFolderUnusable) {
        const CRecoveryReport recovery = ReconcileManifests(
            *catalogue, backupFolder, [&](const std::string& line) { host.AddLogLine(line); });
        summary.recovered = recovery.rowsAdded;
        if (recovery.sets > 0)
            host.AddLogLine("Recovered " + std::to_string(recovery.rowsAdded) +
                            " catalogue rows from the manifests of earlier backups");
    }
    CManifestWriter manifest;
    // A set folder of the same second as an earlier run's is shared with it.
    const bool freshSet = !IsDirectory(backupFolder + stamp);
    BackupAllPairs(host, options, *catalogue, backupFolder, stamp, summary, manifest, freshSet);
    summary.sourceFoldersUnread = host.SourceFoldersUnread();
    summary.aborted = Aborted(options);
    // Every named copy has its row: the next run need not read this manifest again.
    if (manifest.IsOpen() && !summary.manifestFailed && summary.unrecorded == 0) manifest.AppendEnd();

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
    // Cuts the first `length` bytes back to `length - excess`, never inside a UTF-8 character.
    auto keepOf = [&](std::size_t length) -> std::size_t {
        if (length <= excess) return 0;
        return Utf8CutLength(std::string_view(name).substr(0, length), length - excess);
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
