#include "engine/run/BackupRun.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/AbortFlag.h"
#include "engine/catalogue/CatalogueAway.h"
#include "engine/catalogue/RowRecorder.h"
#include "engine/manifest/Manifest.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/StaleTemporaries.h"
#include "engine/prune/SetDelete.h"
#include "engine/prune/SpaceCheck.h"
#include "engine/run/CopyPipeline.h"
#include "engine/run/EarlierCopies.h"
#include "engine/run/FreeNames.h"
#include "engine/run/LinkAhead.h"
#include "engine/run/RunManifest.h"
#include "engine/run/RunProgress.h"
#include "engine/run/RunTexts.h"
#include "engine/scanner/FileRecord.h"
#include "platform/DirListing.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "settings/TypeEntries.h"

namespace {

// A file type that is no single folder name would put copies outside the set folder.
bool IsUsableFolderName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos;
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
    // The set's manifest and what the run knows of the names in it.
    CRunManifest& manifest;
    // Log lines not yet written, in record order; a copy's line waits for its row.
    enum class LineKind { Copied, Linked, CannotRead, Failed, Changed };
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
    // The earlier sets' copies (null: the run copies every file), and for the pair in hand, the
    // earlier copy each record is unchanged since (null: copied).
    CEarlierCopies* earlier = nullptr;
    std::vector<const CEarlierCopy*> linkPlan = {};
    // A link failed as no link on this backup folder can succeed: later pairs copy.
    bool linksRefused = false;
    // A link was made in this backup folder: later links' lines may go ahead of them.
    bool linkedOnce = false;
    // Planned links whose earlier copy could not be taken, before the first link was made.
    std::size_t earlierRefused = 0;
    // The pair's links made ahead of their turn, once a link was made in this backup folder.
    std::unique_ptr<CLinkAhead> linkAhead = nullptr;
};

// Rows handed to the recorder whose log lines are not written yet: two of its groups, so one can gather
// while the other is written, without a wake-up per row. The log may trail the copies by this many
// files; a stop still comes at the next file, and every named copy still gets its row and its line.
constexpr std::size_t kEarlierRefusedLimit = 16;

constexpr std::size_t kRowLag = 2 * CRowRecorder::kGroupRows;

// Says once that the catalogue's server is gone, with why, as the first row it did not take.
void SayServerAway(IBackupHost& host, CBackupRunSummary& summary, const std::string& why) {
    if (summary.catalogueAway || why.rfind(kServerUnreachable, 0) != 0) return;
    summary.catalogueAway = true;
    host.AddLogLine(why + std::string(kRunRowsLater));
}

// Writes the due log lines in record order, a copy's line only after its row; waits for rows
// until no more than `lag` are outstanding.
void FlushLog(CRun& run, std::size_t lag) {
    // Past the lag, waits for half of it at once rather than for each row.
    if (run.rowsPending > lag) run.recorder.WaitForOutcomes(run.rowsPending - lag / 2);
    while (!run.pending.empty()) {
        const CRun::CPendingLine& line = run.pending.front();
        switch (line.kind) {
            case CRun::LineKind::Copied:
            case CRun::LineKind::Linked: {
                bool inserted = false;
                if (run.rowsPending > lag) {
                    inserted = run.recorder.Take();
                } else if (!run.recorder.TryTake(inserted)) {
                    return;
                }
                --run.rowsPending;
                if (inserted) {
                    run.host.AddLogLine(line.source + kRunCopyOk.str());
                    ++run.summary.copied;
                    if (line.kind == CRun::LineKind::Linked) ++run.summary.linked;
                } else {
                    SayServerAway(run.host, run.summary, run.recorder.FirstError());
                    run.host.AddLogLine(line.source + kRunNotRecorded.str());
                    ++run.summary.unrecorded;
                    run.summary.NoteProblem(line.source);
                }
                break;
            }
            case CRun::LineKind::CannotRead:
                run.host.AddLogLine(line.source + kRunCannotRead.str());
                ++run.summary.unreadable;
                run.summary.NoteProblem(line.source);
                break;
            case CRun::LineKind::Failed:
                run.host.AddLogLine(line.source + kRunCopyFailed.str());
                ++run.summary.copyFailed;
                run.summary.NoteProblem(line.source);
                break;
            case CRun::LineKind::Changed:
                run.host.AddLogLine(line.source + kRunChanged.str());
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

// What gets a name in the type folder: the staged copy of a file, or a hard link to an unchanged
// file's copy in an earlier set, open as `linkFd`.
struct CToName {
    CStagedResult staged;
    const CEarlierCopy* earlier = nullptr;
    int linkFd = -1;
    bool linkNoted = false;    // the link's line is written, its own name sure to be free
    bool linkedAhead = false;  // the link has its own name already, its line written before
    ~CToName() {
        if (linkFd >= 0) ::close(linkFd);
    }
    bool Linking() const { return linkFd >= 0 || linkedAhead; }
};

// Writes the line of `toName` under `row.backupName`, then gives it that name.
CopyResult NoteAndName(CRun& run, CToName& toName, const CTargetFolder& folder, std::size_t index,
                       CBackupRow row) {
    const std::string name = row.backupName;
    if (toName.Linking()) {
        run.manifest.NoteLink(std::move(row), index, *toName.earlier);
        return LinkOpenFileAs(toName.linkFd, folder, name);
    }
    run.manifest.Note(std::move(row), index, toName.staged);
    return toName.staged.copy.LinkAs(name);
}

// Names `toName` under the record's own name or the first free numbered name. Sets `backupName`
// and `target` to the name it got.
CopyResult NameInFolder(CRun& run, CToName& toName, const CTargetFolder& folder, std::size_t index,
                        const std::string& typeFolder, const CBackupRow& rowOf, std::string& backupName,
                        std::string& target) {
    const std::string& name = rowOf.fileName;
    CopyResult result;
    // A name that clashed before in this run is taken still: straight to the numbers.
    if (toName.Linking() ? toName.linkNoted : toName.staged.noted) {
        // Its line is written and its name sure to be free.
        result = toName.linkedAhead ? CopyResult{CopyStatus::Ok, 0}
                 : toName.Linking() ? LinkOpenFileAs(toName.linkFd, folder, name)
                                    : toName.staged.copy.LinkAs(name);
    } else if (run.lastNumber.count(target) != 0 || run.manifest.OwnNameTaken(folder, typeFolder, name)) {
        result = CopyResult{CopyStatus::TargetExists, EEXIST};
    } else {
        result = NoteAndName(run, toName, folder, index, rowOf);
    }
    if (result.status != CopyStatus::TargetExists) return result;
    // A name is free only where nothing stands under it, whatever it is (a folder, a FIFO, a
    // link), the test the link itself makes: no manifest line is written for a name whose link is
    // bound to fail. A link that fails all the same (a name taken since) goes on to the next
    // number, so the search ends.
    std::uint64_t& last = run.lastNumber[target];
    for (std::uint64_t n = last + 1;; ++n) {
        std::string candidateName = NumberedName(name, n);
        std::string candidate = JoinPath(typeFolder, candidateName);
        ++run.summary.clashProbes;
        // Taken on the disk, or by another case of it that this run gave (as an own name is).
        if (NameTaken(folder, candidateName) || run.manifest.GivenInRun(typeFolder, candidateName)) continue;
        CBackupRow numbered = rowOf;
        numbered.backupName = candidateName;
        result = NoteAndName(run, toName, folder, index, std::move(numbered));
        if (result.status != CopyStatus::TargetExists) {
            if (result.ok()) last = n;
            backupName = std::move(candidateName);
            target = std::move(candidate);
            return result;
        }
    }
}

// Stages the copy of record `index`: as the pipeline staged it, again when its source changed
// meanwhile, alone when the disk was full; its line written ahead with those of the copies after it
// where their names are sure to be free.
void StageForNaming(CRun& run, std::size_t index, CStagedResult& staged) {
    // A source written to while it was copied gave no true copy; a second try usually finds it
    // settled. One that changes again is reported, never recorded as good.
    if (staged.result.status == CopyStatus::SourceChanged) staged = run.pipeline.StageAgain(index);
    // Copies staged beside this one may have taken the space it needed: it is tried again alone.
    if (IsDiskFull(staged.result)) staged = run.pipeline.Restage(index);
    if (staged.result.ok() && !staged.noted && run.manifest.SureToBeFree(index) && run.manifest.On()) {
        run.manifest.NoteAhead(run.pipeline, index, staged);
        run.manifest.ReportFailure();
    }
}

// Once a link has been made in this backup folder, the pair's next unchanged files whose own names
// are sure to be free are linked ahead of their turn, from record `from` on.
void StartLinkAhead(CRun& run, const CFileRecordArray& records, std::size_t from,
                    const CTargetFolder& folder) {
    if (run.linksRefused || run.earlier == nullptr || !run.manifest.On()) return;
    std::vector<CLinkAhead::CItem> items = CLinkAhead::ItemsOf(
        records, run.linkPlan, from, [&run](std::size_t i) { return run.manifest.SureToBeFree(i); });
    if (items.empty()) return;
    run.linkAhead = std::make_unique<CLinkAhead>(
        *run.earlier, folder, std::move(items),
        [&run](const std::vector<std::pair<std::size_t, const CEarlierCopy*>>& links) {
            return run.manifest.NoteLinks(links);
        });
}

// A named copy or link of `record` gets its row; its log line follows the row.
void RecordNamed(CRun& run, const CFileRecord& record, const std::string& fileType, std::string backupName,
                 std::string target, bool linked, std::string fileDate) {
    run.recorder.Submit(CBackupRow{record.GetFileName(), std::move(backupName), fileType, record.m_strPath,
                                   std::move(target), run.stamp, std::move(fileDate)});
    ++run.rowsPending;
    run.pending.push_back({record.m_strPath, linked ? CRun::LineKind::Linked : CRun::LineKind::Copied});
}

// No more links in this pair: the records after `index` are copied by the pipeline as any other,
// but for those linked ahead already, whose links stand and whose lines are written.
void CopyTheRestAfter(CRun& run, std::size_t index) {
    run.linksRefused = true;
    if (!run.linkAhead) {
        run.pipeline.Unskip(index + 1);
        return;
    }
    run.linkAhead->Stop();
    run.pipeline.Unskip(index + 1, [&](std::size_t j) { return run.linkAhead->WasLinked(j); });
}

// Names the staged copy of one found file (or links an unchanged one to its earlier copy) in its
// type folder, under its own name or the first free numbered name, and records it. Copies arrive in
// record order, so names, rows and log lines are the same as if each file were copied only now.
void CommitRecord(CRun& run, const CFileRecord& record, std::size_t index, const CTargetFolder& folder,
                  const std::string& typeFolder, const std::string& fileType) {
    const std::string name = record.GetFileName();
    const std::string& source = record.m_strPath;
    const std::string fileDate = FormatLocalTime(record.m_timeWritten, kStampFormat);
    const CBackupRow rowOf{name, name, fileType, source, std::string(), run.stamp, fileDate};

    CToName toName;
    toName.staged = run.pipeline.Take(index);
    toName.earlier = index < run.linkPlan.size() ? run.linkPlan[index] : nullptr;
    CLinkAhead::CTaken ahead;
    if (toName.earlier != nullptr && run.linkAhead) ahead = run.linkAhead->Take(index);
    toName.linkedAhead = ahead.linked;
    toName.linkNoted = ahead.linked;
    // The earlier copy is taken only as it was made; anything else, and the file is copied.
    if (toName.earlier != nullptr && !run.linksRefused && !ahead.linked) {
        toName.linkFd = ahead.tried ? ahead.fd : run.earlier->Open(*toName.earlier);
        toName.linkNoted = ahead.noted && toName.Linking();
        // Earlier copies that are never as they were made (a disk with coarse file times, such as
        // exFAT or FAT) would make every planned link a copy on this thread, one after another: after
        // a run of them without one link, the pipeline copies the rest as any other files.
        if (!toName.Linking() && !run.linkedOnce && ++run.earlierRefused >= kEarlierRefusedLimit) {
            CopyTheRestAfter(run, index);
        }
    } else if (ahead.fd >= 0) {
        ::close(ahead.fd);
    }
    if (!toName.Linking() && toName.staged.skipped) toName.staged = run.pipeline.StageAgain(index);
    // A file held open for writing elsewhere, unreadable, vanished, or no regular file (a FIFO would
    // block the run) gives SourceUnreadable: nothing is copied, but the user learns of it.
    if (!toName.Linking()) StageForNaming(run, index, toName.staged);

    CopyResult result = toName.Linking() ? CopyResult{CopyStatus::Ok, 0} : toName.staged.result;
    std::string backupName = name;
    std::string target = JoinPath(typeFolder, name);
    if (result.ok()) result = NameInFolder(run, toName, folder, index, typeFolder, rowOf, backupName, target);
    const bool linked = toName.Linking() && result.ok();
    if (toName.Linking() && !result.ok()) {
        // No link here (no hard links, the link limit, another device, no permission): a copy as
        // any other, without a word.
        if (NoLinksHere(result.error) && !run.linksRefused) {
            CopyTheRestAfter(run, index);
        }
        if (toName.linkFd >= 0) ::close(toName.linkFd);
        toName.linkFd = -1;
        toName.linkNoted = false;
        toName.linkedAhead = false;
        toName.staged = run.pipeline.StageAgain(index);
        StageForNaming(run, index, toName.staged);
        result = toName.staged.result;
        backupName = name;
        target = JoinPath(typeFolder, name);
        if (result.ok())
            result = NameInFolder(run, toName, folder, index, typeFolder, rowOf, backupName, target);
    }
    run.manifest.ReportFailure();
    if (linked) run.linkedOnce = true;
    if (result.ok()) run.manifest.Named(typeFolder, backupName, index);
    switch (result.status) {
        case CopyStatus::Ok:
            if (!linked)
                run.summary.bytesWritten +=
                    toName.staged.digest.size != 0 ? toName.staged.digest.size : record.m_nSize;
            // The row follows the complete, named copy, so a row never stands for a missing file.
            RecordNamed(run, record, fileType, std::move(backupName), std::move(target), linked, fileDate);
            break;
        case CopyStatus::SourceUnreadable:
            run.pending.push_back({source, CRun::LineKind::CannotRead});
            break;
        case CopyStatus::SourceChanged:
            run.pending.push_back({source, CRun::LineKind::Changed});
            break;
        default:
            // No room left on the disk: the copying ends here, and one line says how many files
            // it left, instead of a failure line for each.
            if (IsDiskFull(result)) {
                run.summary.backupFolderFull = true;
                run.summary.NoteProblem(source);
                break;
            }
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
    // Taken before the scan: a file whose status changed since may not be vouched for by its line.
    const std::int64_t scanStartNs = RealTimeNs();
    // The backup folder may lie inside a source folder: earlier sets must not be backed up again.
    records.FindFiles(sourceFolder, pattern, true, 0, false, options.abortFlag, nullptr, backupId, &unread);
    // Files the scan could not reach are not in the list: the user learns which folders they were.
    for (const CUnreadFolder& folder : unread) {
        if (!reported.insert(folder.path).second) continue;
        run.host.AddLogLine(kRunUnreadFolder.str() + folder.path + " (" +
                            std::generic_category().message(folder.error) + ")");
        ++run.summary.foldersUnread;
        run.summary.NoteProblem(folder.path);
    }
    if (Aborted(options.abortFlag)) return;  // a scan cut short is no list to copy from
    // A full disk ended the copying: the files of the pairs after it are only counted.
    if (run.summary.backupFolderFull) {
        run.summary.notCopiedFull += static_cast<int>(records.GetSize());
        return;
    }
    ReportScanned(options.progress, records);

    const std::string fileType = FileTypeOfPattern(pattern);
    const std::string setFolder = backupFolder + run.stamp + "/";
    const std::string typeFolder = setFolder + fileType;
    // From the second pair on the set folder is there already, so its result says nothing. The
    // backup folder may be a link; the set and type folders are the run's own and are opened without
    // following one, so a link planted under their names cannot send the copies elsewhere.
    const bool usable = IsUsableFolderName(fileType);
    const CTargetFolder setDir = CTargetFolder(backupFolder).Subfolder(run.stamp, true);
    CTargetFolder folder = usable ? setDir.Subfolder(fileType, true) : CTargetFolder();
    folder.LearnWhetherAttributesAreKept();
    if (!usable || !folder.ok()) run.host.AddLogLine(kRunCreateDir.str() + typeFolder);
    if (setDir.ok() && usable && folder.ok()) run.manifest.OpenIn(setDir);

    if (!usable) {
        for (std::size_t i = 0; i < records.GetSize() && !Aborted(options.abortFlag); ++i) {
            run.host.AddLogLine(records[i].m_strPath + kRunCopyFailed.str());
            ++run.summary.copyFailed;
            run.summary.NoteProblem(records[i].m_strPath);
        }
        return;
    }

    // Which records the pipeline leaves to be linked; it outlives the pipeline's use of it.
    CSkipMask skip(run.earlier != nullptr && !run.linksRefused ? records.GetSize() : 0);
    // Copies not yet named when the pair ends (an abort) are discarded; none is left under a name.
    struct CFinish {
        CCopyPipeline& pipeline;
        ~CFinish() { pipeline.Finish(); }
    } finish{run.pipeline};
    // Files unchanged since their copy in an earlier set are linked to it, not copied. A large pair's
    // are looked up beside the work on which names are sure to be free (the earlier manifest may
    // still be being read).
    run.linkPlan.assign(records.GetSize(), nullptr);
    std::future<std::vector<const CEarlierCopy*>> plan;
    if (run.earlier != nullptr && !run.linksRefused)
        plan = std::async(
            records.GetSize() >= 4096 ? std::launch::async | std::launch::deferred : std::launch::deferred,
            PlanLinks, std::ref(*run.earlier), std::cref(records));
    run.manifest.StartPair(records, fileType, typeFolder, scanStartNs);
    if (plan.valid()) run.linkPlan = plan.get();
    for (std::size_t i = 0; i < run.linkPlan.size(); ++i)
        if (run.linkPlan[i] != nullptr) skip[i].store(true, std::memory_order_relaxed);
    // Copies that cannot fit would fail one by one: the run stops before the first of them.
    if (options.spaceCheck != nullptr &&
        !MakeRoomForCopies(
            *options.spaceCheck, backupFolder, run.stamp, NeedOfRecords(records, run.linkPlan),
            [&](const std::string& line) { run.host.AddLogLine(line); }, StampsOfLinks(run.linkPlan))) {
        run.summary.outOfSpace = true;
        return;
    }
    run.pipeline.Start(records, folder, skip.empty() ? nullptr : &skip);
    std::size_t next = 0;
    bool aheadTried = false;  // once per pair: the plan is looked through only then
    while (next < records.GetSize() && !Aborted(options.abortFlag) && !run.summary.backupFolderFull) {
        CommitRecord(run, records[next], next, folder, typeFolder, fileType);
        if (options.progress != nullptr && !run.summary.backupFolderFull)
            options.progress->Done(records[next].m_nSize);
        ++next;
        if (!aheadTried && run.linkedOnce) {
            aheadTried = true;
            StartLinkAhead(run, records, next, folder);
        }
    }
    // Links made ahead of a stop or a full disk have their names and lines already: their rows too.
    std::size_t linkedAhead = 0;
    if (run.linkAhead) {
        run.linkAhead->Stop();
        for (std::size_t i = next; i < records.GetSize(); ++i) {
            if (!run.linkAhead->LinkedAhead(i)) continue;
            run.manifest.Named(typeFolder, records[i].GetFileName(), i);
            RecordNamed(run, records[i], fileType, records[i].GetFileName(),
                        JoinPath(typeFolder, records[i].GetFileName()), true,
                        FormatLocalTime(records[i].m_timeWritten, kStampFormat));
            ++linkedAhead;
        }
        run.linkAhead.reset();
    }
    // The record that did not fit and every one after it.
    if (run.summary.backupFolderFull)
        run.summary.notCopiedFull += static_cast<int>(records.GetSize() - next + 1 - linkedAhead);
    // Every named copy gets its row and its line before anything else is logged.
    FlushLog(run, 0);
}

// Every pair of source-folder row and ticked type entry, in order. The copy workers and the row
// recorder end with it, before the catalogue is closed.
void BackupAllPairs(IBackupHost& host, const CBackupRunOptions& options, CCatalogue& catalogue,
                    const std::string& backupFolder, const std::string& stamp, CBackupRunSummary& summary,
                    CRunManifest& manifest) {
    // Only sets this catalogue's runs made or rebuilt are linked to: a set that merely stands on the
    // disk could name any file as the copy of an unchanged one.
    std::unique_ptr<CEarlierCopies> earlier;
    if (options.linkUnchanged && !summary.backupFolderUnusable) {
        std::vector<std::string> stamps;
        const auto add = [&](const std::string& s) { stamps.push_back(s); };
        if (catalogue.ReadRunStamps(ERunOrigin::Run, add) &&
            catalogue.ReadRunStamps(ERunOrigin::Rebuild, add))
            earlier = std::make_unique<CEarlierCopies>(backupFolder, stamp, std::move(stamps));
    }
    const unsigned workers =
        options.copyWorkers < 0 ? DefaultCopyWorkers() : static_cast<unsigned>(options.copyWorkers);
    CCopyPipelineOptions pipelineOptions;
    pipelineOptions.hashCopies = options.writeManifest;
    CCopyPipeline pipeline(workers, CopyWindowFor(options.copyWindow),
                           options.pipelineHooks ? *options.pipelineHooks : CCopyPipelineHooks{},
                           pipelineOptions);
    CRowRecorder recorder(catalogue, workers > 0);
    CRun run{host, stamp, summary, pipeline, recorder, manifest, {}, 0};
    run.earlier = earlier.get();

    // The backup folder is known by its identity, so a source folder or a subfolder that leads to
    // it by another spelling (a link, "//", "..") is recognised too.
    FileId backupId;
    const bool backupExists = IdOfPath(backupFolder, backupId);
    // Rows are counted once; each row's text and each entry's tick are read when their turn comes,
    // so a change made during the run counts for what the run comes to later.
    const int rowCount = host.SourceFolderCount();
    for (int row = 0; row < rowCount && !Aborted(options.abortFlag) && !summary.outOfSpace; ++row) {
        const std::string rowText = host.SourceFolderAt(row);
        if (rowText.empty()) continue;
        // Lines name the row as the user spelled it; the scan takes it plain, as a row spelled with
        // "//" or "/./" would give its copies source paths that no reader takes back.
        const std::string sourceFolder = WithTrailingSlash(rowText);
        std::set<std::string> reported;
        FileInfo source;
        if (!StatPath(sourceFolder, source)) {
            // An unmounted disk or a folder since removed: its files are not backed up, so say so.
            host.AddLogLine(kRunSourceNotFound.str() + sourceFolder + " (" +
                            std::generic_category().message(errno) + ")");
            ++summary.foldersUnread;
            summary.NoteProblem(sourceFolder);
            reported.insert(sourceFolder);
        } else if (backupExists && source.id == backupId) {
            // Backing it up would copy every earlier set into the new one inside it.
            host.AddLogLine(kRunSourceIsBackup.str() + sourceFolder);
            ++summary.foldersUnread;
            summary.NoteProblem(sourceFolder);
            continue;
        }
        const int entryCount = host.TypeEntryCount();
        for (int entry = 0; entry < entryCount && !Aborted(options.abortFlag) && !summary.outOfSpace;
             ++entry) {
            std::string entryText;
            const bool ticked = host.TypeEntryAt(entry, entryText);
            if (!ticked || entryText.empty()) continue;
            BackupPair(run, options, backupFolder, PlainPath(sourceFolder), entryText,
                       backupExists ? &backupId : nullptr, reported);
        }
    }
    if (summary.backupFolderFull)
        host.AddLogLine(kRunBackupFull.str() + std::to_string(summary.notCopiedFull) + " files not copied");
}

}  // namespace

CBackupRunSummary BackupThreadProc(IBackupHost& host, const CBackupRunOptions& options) {
    CBackupRunSummary summary;

    const std::string folderText = host.BackupFolderText();
    if (folderText.empty()) {
        host.ShowMessage(kRunNoDirectory.str());
        EndRun(host);
        return summary;
    }
    // A relative folder would be taken from wherever the run happened to start, and its rows would
    // point nowhere for a later reader of the catalogue.
    if (folderText.front() != '/') {
        host.AddLogLine(kRunNotAbsolute.str() + folderText);
        summary.backupFolderUnusable = true;
        EndRun(host);
        return summary;
    }
    const std::string backupFolder = WithTrailingSlash(folderText);

    CSystemClock systemClock;
    IClock& clock = options.clock != nullptr ? *options.clock : systemClock;
    const std::string stamp = FormatLocalTime(clock.Now(), kStampFormat);

    host.AddLogLine(kRunAccessSet.str());
    // A catalogue server that does not answer: the run copies without rows, as its manifests name
    // every copy, and the next run records them.
    std::unique_ptr<CCatalogue> catalogue = OpenOrUnreachable(options.cataloguePath);
    if (catalogue) SayServerAway(host, summary, catalogue->LastError());
    if (!catalogue) {
        // Nothing is created and the service is left alone.
        host.AddLogLine(kRunException.str());
        EndRun(host);
        return summary;
    }
    summary.catalogueOpened = true;
    catalogue->SetBusyBudget(&clock, options.catalogueBusyBudgetMs);

    host.AddLogLine(kRunStarting.str());
    host.StopServiceAndWait();
    if (!host.HoldsLockFile()) {
        // The host has said why; the service it stopped goes back to its schedule.
        summary.lockFileNotHeld = true;
        catalogue.reset();
        host.AddLogLine(kRunNotStarted.str() + "the lock file that keeps other runs out could not be taken");
        host.AddLogLine(kRunRestarting.str());
        host.RestartService();
        EndRun(host);
        return summary;
    }
    // Before the set folder exists: recovery after a crash takes only the sets of this catalogue's runs.
    // A run that did not start records nothing. With the server away the note waits in the working
    // directory, and runs started so are noted before recovery reads their sets.
    if (summary.catalogueAway && !NoteRunWhileAway(options.cataloguePath, stamp))
        host.AddLogLine("Unable to note the run in " + AwayRunsPath(options.cataloguePath) +
                        "; its copies will not be recorded from its manifest");
    else if (!summary.catalogueAway)
        NoteAwayRuns(options.cataloguePath, *catalogue);
    catalogue->RecordRun(stamp, ERunOrigin::Run);
    // A set of the same second whose rows were complete is written to again: until this run's copies
    // have their rows, its manifest is worth reading after a crash.
    catalogue->ForgetRun(stamp, ERunOrigin::Recorded);
    if (!summary.catalogueAway) host.AddLogLine(kRunConnected.str());

    // Every copy would fail (a backup stick not plugged in, a folder renamed): one line says why
    // before the copies say that they failed.
    if (!IsDirectory(backupFolder)) {
        host.AddLogLine(kRunBackupFolderNotFound.str() + folderText);
        summary.backupFolderUnusable = true;
    }
    // A run cut off before (a crash, a kill) left copies whose rows are missing; their manifests
    // still name them, so they are recorded before anything new is copied.
    if (!summary.backupFolderUnusable && !summary.catalogueAway) {
        // Copies are staged under hidden names only where the file system has no unnamed files
        // (exFAT, FAT): only there can a killed run have left temporaries, so only there are the sets
        // walked for them.
        if (!TakesUnnamedFiles(backupFolder))
            RemoveStaleTemporaries(backupFolder, [&](const std::string& line) { host.AddLogLine(line); });
        // A delete of a set cut off before is finished first, so recovery never reads its rows back.
        FinishNotedDeletes(*catalogue, backupFolder, [&](const std::string& line) { host.AddLogLine(line); });
        const CRecoveryReport recovery = ReconcileManifests(
            *catalogue, backupFolder, [&](const std::string& line) { host.AddLogLine(line); });
        summary.recovered = recovery.rowsAdded;
        if (recovery.sets > 0)
            host.AddLogLine(kRunRecovered.str() + std::to_string(recovery.rowsAdded) +
                            " catalogue rows from the manifests of earlier backups");
    }
    CManifestWriter writer;
    // A set folder of the same second as an earlier run's is shared with it.
    const bool freshSet = !IsDirectory(backupFolder + stamp);
    CRunManifest manifest(options.writeManifest ? &writer : nullptr, host, summary, stamp,
                          backupFolder + stamp + "/", freshSet);
    BackupAllPairs(host, options, *catalogue, backupFolder, stamp, summary, manifest);
    summary.sourceFoldersUnread = host.SourceFoldersUnread();
    summary.aborted = Aborted(options.abortFlag);
    // Every copy the run named has its row: a later recovery leaves the set alone even when its
    // manifest loses its end line and gains lines (anyone who can write to the disk can do that).
    if (summary.unrecorded == 0) catalogue->RecordRun(stamp, ERunOrigin::Recorded);

    catalogue.reset();

    // One flush for the whole run instead of one per file: a power cut must not lose copies whose
    // rows say they are there. It comes before the service's restart: on a disk that other programs
    // keep busy it can take many seconds, which the last copy's line and the full progress bar
    // account for, and then the restart and "Backup Complete" follow each other at once (and the
    // service's next run starts only once this one's copies are on the disk).
    const std::function<bool(const std::string&)>& flush =
        options.flushFileSystem ? options.flushFileSystem : SyncFileSystem;
    if (summary.copied + summary.unrecorded > 0 && !flush(backupFolder)) {
        summary.flushFailed = true;
        host.AddLogLine(kRunFlushFailed.str() + backupFolder);
    }
    // Every named copy has its row and is on the disk: the next run need not read this manifest again.
    manifest.Close();
    host.AddLogLine(kRunRestarting.str());
    host.RestartService();
    host.AddLogLine(summary.aborted ? kRunStopped.str() : kRunComplete.str());
    EndRun(host);
    return summary;
}
