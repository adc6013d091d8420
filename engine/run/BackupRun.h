#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/run/RunLock.h"
#include "platform/Clock.h"

struct CCopyPipelineHooks;
struct CSpaceCheckOptions;
class IRunProgress;

// What a backup run reads and writes around it. The main window hands every call to its own thread
// and waits; the companion answers from the stored settings. Calls come from the run's thread only.
class IBackupHost {
public:
    virtual ~IBackupHost() = default;

    // The backup folder as the user entered it; read once, at the start of the run.
    virtual std::string BackupFolderText() = 0;
    // The number of source-folder rows; read once, before the first row.
    virtual int SourceFolderCount() = 0;
    // The text of one row, read when its turn comes (empty rows are skipped).
    virtual std::string SourceFolderAt(int row) = 0;
    // Whether the source-folder rows could not be read (the companion reads them from the
    // catalogue); asked once the rows are done. Such a run is not complete.
    virtual bool SourceFoldersUnread() { return false; }
    // The number of type entries, read at the start of each row's pass.
    virtual int TypeEntryCount() = 0;
    // The text of one type entry into `text`; returns whether it is ticked. Read when its turn comes.
    virtual bool TypeEntryAt(int index, std::string& text) = 0;

    virtual void AddLogLine(const std::string& line) = 0;
    // The Install Service button: disabled while a run is under way.
    virtual void EnableInstallService(bool enable) = 0;
    // A message box with the application's title and an OK button.
    virtual void ShowMessage(const std::string& text) = 0;

    // Asks the companion service to stop and returns once its lock file is free; logs "Service begin".
    virtual void StopServiceAndWait() = 0;
    // Whether the host holds the lock file that keeps every other run and rebuild out; asked once
    // StopServiceAndWait has returned. The companion takes it before its run starts; the window takes
    // it in StopServiceAndWait and gives it back in RestartService. A run without it ends there, as
    // copies and recovery beside another run would record that run's copies twice.
    virtual bool HoldsLockFile() { return true; }
    // Starts the companion service again and reports a failure itself.
    virtual void RestartService() = 0;
};

struct CBackupRunOptions {
    std::string cataloguePath = kCatalogueFileName;
    // The clock that gives the run's stamp; the system clock when null.
    IClock* clock = nullptr;
    // When it becomes non-zero the run finishes the file in hand and then ends as every run ends.
    const std::atomic<int>* abortFlag = nullptr;
    // Threads that copy file contents ahead of the run's own thread; -1 chooses by the machine's
    // cores, 0 copies on the run's thread. Names, rows and log lines are the same either way.
    int copyWorkers = -1;
    // The most copies staged ahead of the one being named.
    std::size_t copyWindow = 32;
    // The most the run waits in all for other connections' writes to the catalogue, counting the
    // inserts that gave up; past it each insert tries once, and a busy catalogue leaves the rest
    // of the rows unrecorded at once instead of costing each row the full wait.
    std::uint32_t catalogueBusyBudgetMs = 10000;
    // Each set gets a manifest: a line per copy with its row's values and its content hash, written
    // before the copy is named, so a crash or a lost catalogue loses no copy. Off only to measure
    // what it costs.
    bool writeManifest = true;
    // Where tests step into the staging of copies; none in a real run.
    const CCopyPipelineHooks* pipelineHooks = nullptr;
    // The flush of the backup folder's file system at the end of a run that copied anything; true
    // when it succeeded. SyncFileSystem when empty; tests watch it here.
    std::function<bool(const std::string&)> flushFileSystem;
    // A file unchanged since its copy in an earlier set of the backup folder gets a hard link to that
    // copy instead of a new copy (where the file system allows it). False copies every file.
    bool linkUnchanged = true;
    // When given, each scan's copies are checked against the backup folder's free space before the
    // first of them is made (and room is made when the settings allow it); null checks nothing.
    const CSpaceCheckOptions* spaceCheck = nullptr;
    // Told what each scan found and each file done, on the run's thread; none: nothing is told.
    IRunProgress* progress = nullptr;
};

// What one run did, file by file.
struct CBackupRunSummary {
    bool catalogueOpened = false;
    bool aborted = false;
    int copied = 0;                  // copied and recorded
    int linked = 0;                  // of them, hard links to an unchanged file's copy in an earlier set
    std::uint64_t bytesWritten = 0;  // bytes of the copies made (a link writes none)
    int copyFailed = 0;              // " Copy Failed"
    int unreadable = 0;              // " Skipped, cannot be read"
    int unrecorded = 0;              // " Copy OK, but not recorded in database"
    bool flushFailed = false;        // the backup folder's file system could not be flushed at the end

    // Folders whose files the run could not look at: a source folder that is missing, is no folder
    // or is the backup folder itself, and every folder a scan could not read. One log line each.
    int foldersUnread = 0;
    // The run's inputs and the honesty of its copies.
    bool sourceFoldersUnread = false;   // the host could not read the source folders
    bool noSourceFolder = false;        // there was no source folder to back up
    bool backupFolderUnusable = false;  // the backup folder is not an absolute path, or not there
    bool lockFileNotHeld = false;       // the host could not keep other runs out
    // A pair's copies did not fit in the backup folder: the run stopped before them. A stop before
    // the first copy is a run that did not happen; after it, the copies made so far stand.
    bool outOfSpace = false;
    int changedWhileCopied = 0;  // sources that changed during both tries of their copy
    // The backup folder's disk had no room (or the user's quota was used up): the copying ended at
    // the first copy that did not fit, and this many files were not copied, that one included.
    int notCopiedFull = 0;
    bool backupFolderFull = false;
    // Presence tests of numbered names made to settle clashes (what settling a clash costs).
    std::uint64_t clashProbes = 0;
    // The first files and folders with a problem, in log order, at most kMaxProblemNames: enough
    // for a notification to name them without a run of a million failures holding them all.
    static constexpr std::size_t kMaxProblemNames = 5;
    std::vector<std::string> problemNames;

    void NoteProblem(const std::string& name) {
        if (problemNames.size() < kMaxProblemNames) problemNames.push_back(name);
    }

    // Rows of earlier, cut-off runs that the run found in their manifests and inserted first.
    std::uint64_t recovered = 0;
    bool manifestFailed = false;  // a manifest line could not be written: copies after it lack one
    // The catalogue's server did not answer (at the start or during the run): the copies' rows are
    // recorded from the manifests at the next run.
    bool catalogueAway = false;

    // The run got as far as copying: it had a catalogue, source folders and a usable backup folder.
    // A run that did not is no backup of anything, whatever else it reports.
    bool Ran() const {
        return catalogueOpened && !lockFileNotHeld && !sourceFoldersUnread && !noSourceFolder &&
               !backupFolderUnusable && !(outOfSpace && copied == 0);
    }

    // One way the run fell short, with how often: what its closing line counts, what the service
    // stores as its problems and what makes the run incomplete are all read from these.
    struct CShortfall {
        const char* what;    // as the closing line says it
        std::int64_t count;  // 0: not this time
        bool counted;        // the closing line shows it as a count, at 0 too; else only when it happened
    };
    std::array<CShortfall, 11> Shortfalls() const {
        return {{{"failed", copyFailed, true},
                 {"unreadable", unreadable, true},
                 {"not recorded", unrecorded, true},
                 {"changed while copied", changedWhileCopied, true},
                 {"folders not read", foldersUnread, true},
                 {"not copied, backup folder full", notCopiedFull, false},
                 {"manifest not written", manifestFailed ? 1 : 0, false},
                 {"catalogue server unreachable", catalogueAway ? 1 : 0, false},
                 {"not flushed to disk", flushFailed ? 1 : 0, false},
                 {"stopped, not enough space in the backup folder", outOfSpace && copied != 0 ? 1 : 0, false},
                 {"nothing backed up", Ran() ? 0 : 1, false}}};
    }

    // Files and folders the run could not back up, a manifest it could not write, a failed flush,
    // and one for a run that could not start copying at all.
    std::int64_t Problems() const {
        std::int64_t problems = 0;
        for (const CShortfall& shortfall : Shortfalls()) problems += shortfall.count;
        return problems;
    }

    // Every selected file copied, recorded, named in the manifest and flushed.
    bool Complete() const { return !aborted && Problems() == 0; }
};

// What the run did, as its closing line says it: "3 copied, 0 failed, 1 unreadable, 0 not recorded,
// 0 changed while copied, 0 folders not read", how many of the copies are links and the bytes
// written (", 2 linked, 3.4 MB written"), then each other shortfall that happened (", manifest not
// written") and ", stopped early" for a run that was stopped.
std::string DescribeRun(const CBackupRunSummary& summary);

// The worker's procedure: one whole backup run against `host`. Releases the run lock and enables the
// Install Service button at each of its ends. The caller takes the run lock first (BackupNowCheck).
CBackupRunSummary BackupThreadProc(IBackupHost& host, const CBackupRunOptions& options);

// What Backup Now does on the window's own thread, without the round trip through a host.
struct CBackupNowActions {
    std::function<void(const std::string&)> showMessage;
    std::function<void(const std::string&)> addLogLine;
    std::function<void(bool)> enableInstallService;
};

// Backup Now's checks, after the window has shown its log list and taken its fields: refuses (with
// the message or log line) when no source-folder row or no backup folder is set, or when a run is
// under way; otherwise disables Install Service, takes the run lock and returns true.
bool BackupNowCheck(int rowCount, const std::string& backupFolder, const CBackupNowActions& actions);

// Starts BackupThreadProc on a detached thread that keeps `host` alive until it ends. When no thread
// can be started, releases the run lock, enables Install Service and returns false.
bool StartBackupThread(std::shared_ptr<IBackupHost> host, CBackupRunOptions options,
                       const CBackupNowActions& actions);

// Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The clash name for `name` with number `n`: name followed by n; when that is longer than maxBytes,
// the stem (the part before the last ".", or the whole name without one) is shortened, on a UTF-8
// character boundary when the name is valid UTF-8, so that the number fits.
std::string NumberedName(const std::string& name, std::uint64_t n, std::size_t maxBytes = kMaxNameBytes);
