/*
 * Carries out two command-line jobs on the backup folder: one reads the sets' manifests to add
 * rows to the catalogue, the other checks the copies against their manifests. The rebuild tests
 * that the given folder opens, takes the lock and only then opens the catalogue, as it writes
 * there. The check reads its folder from the stored settings, takes no lock and goes on without a
 * catalogue if need be. Both hand the engine a callback for findings and one for progress, then
 * turn its report into a closing log line and an exit status.
 */
#include "companion/ManifestCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "companion/CompanionHost.h"
#include "companion/ExitStatus.h"
#include "companion/JournalLog.h"
#include "companion/TerminalProgress.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/Verify.h"
#include "platform/FileOps.h"
#include "service/LockFile.h"
#include "settings/SupportSettings.h"

namespace {

// Goes straight to standard error instead of the queue; WriteLogRecord first writes out what is
// queued, so the lines stay in order.
void LogLine(const std::string& line, ELogPriority priority) {
    WriteLogRecord(stderr, line, priority);
}

void LogLine(const std::string& line) {
    LogLine(line, PriorityOfRunLine(line));
}

// What a check or a rebuild reports on its way is something it found wrong, unless the run's texts
// say how much it matters.
void LogFinding(const std::string& line) {
    LogLine(line, PriorityOfRunLine(line, ELogPriority::Warning));
}

// A progress line that rewrites itself on a terminal and, in a log, appears at each tenth.
class CProgressLine {
public:
    explicit CProgressLine(std::string what) : m_what(std::move(what)), m_terminal(::isatty(2) == 1) {}
    // Ends the rewritten line, so that the next log line starts on a line of its own. In a log, or
    // when nothing was shown, no newline is needed.
    ~CProgressLine() {
        if (m_shown && m_terminal) std::fputc('\n', stderr);
    }
    void Show(std::uint64_t done, std::uint64_t total) {
        // An empty job counts as finished. The division rounds down, so 199 of 200 gives 99, and
        // 100 waits until done reaches total.
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        // In a log 37 becomes 30, so the calls from 30 to 39 percent give one line.
        const int step = m_terminal ? percent : percent / 10 * 10;
        // m_last starts at -1, which no step equals, so 0% is shown too.
        if (step == m_last) return;
        m_last = step;
        m_shown = true;
        if (m_terminal) {
            std::fprintf(stderr, "\r%s: %d%%", m_what.c_str(), step);
            std::fflush(stderr);
        } else {
            LogLine(m_what + ": " + std::to_string(step) + "%", ELogPriority::Info);
        }
    }

private:
    std::string m_what;
    bool m_terminal;
    bool m_shown = false;
    int m_last = -1;
};

}  // namespace

int RunRebuildCatalogue(const CCompanionContext& context, const std::string& folder) {
    if (folder.empty() || folder.front() != '/') {
        LogLine("ArkelleService: the backup folder must be an absolute path: " + folder);
        return kExitUsage;
    }
    // Opening the catalogue makes it where there is none: a folder that cannot be read must not
    // leave an empty catalogue behind.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        LogLine("ArkelleService: cannot read the backup folder " + folder + ": " + std::strerror(errno));
        return kExitFailed;
    }
    ::close(folderFd);
    const CLockFileLocation where = LocateLockFile();
    if (!where.ok()) {
        LogLine("ArkelleService: " + UnusableLockLine(where.path, where.problem) + "; not rebuilding");
        return kExitFailed;
    }
    // Declared before the catalogue and so destroyed after it: the lock object outlives the open
    // catalogue on every way out.
    CLockFile lock(where.path);
    switch (lock.Acquire()) {
        case ELockStatus::Acquired:
            break;
        case ELockStatus::HeldElsewhere:
            LogLine("ArkelleService: a backup run holds " + where.path + "; try again later");
            return kExitFailed;
        case ELockStatus::Unusable:
            LogLine("ArkelleService: " + UnusableLockLine(where.path, lock.UnusableReason()) +
                    "; not rebuilding");
            return kExitFailed;
    }
    const std::string cataloguePath = CatalogueLocation(context.appDir, context.workDir);
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath, &error);
    if (!catalogue) {
        LogLine("Unable to open the catalogue: " + error);
        return 1;
    }
    LogLine("Rebuilding the catalogue " + cataloguePath + " from " + folder);
    CRecoveryReport report;
    {
        // The block ends the progress line before the closing line is logged.
        CProgressLine progress("Backup sets read");
        report =
            RebuildCatalogue(folder, *catalogue, LogFinding,
                             [&](std::uint64_t done, std::uint64_t total) { progress.Show(done, total); });
    }
    // Stricter than the exit status: missing copies, bad lines or sets without a manifest make the
    // closing line a warning, but do not by themselves make the rebuild fail. Three missing copies
    // and nothing else give a warning and status 0.
    const bool whole = report.folderRead && report.insertsFailed == 0 && report.copiesMissing == 0 &&
                       report.badLines == 0 && report.setsWithoutManifest == 0;
    LogLine("Rebuild finished: " + DescribeRecovery(report),
            whole ? ELogPriority::Info : ELogPriority::Warning);
    return report.folderRead && report.insertsFailed == 0 ? 0 : 1;
}

int RunVerify(const CCompanionContext& context, const std::string& stamp, const std::atomic<int>* abortFlag) {
    const std::string backupFolder = ReadBackupFolder(context.appDir);
    if (backupFolder.empty() || backupFolder.front() != '/') {
        LogLine("ArkelleService: no usable backup folder in " + context.appDir + kSupportIniName);
        return 1;
    }
    // The catalogue tells lost copies from lines of copies that never got a name; it is only read,
    // and not made where there is none.
    const std::string cataloguePath = CatalogueLocation(context.appDir, context.workDir);
    std::unique_ptr<CCatalogue> catalogue;
    if (CatalogueExists(cataloguePath)) {
        std::string error;
        catalogue = CCatalogue::Open(cataloguePath, &error);
        // The pointer stays null, as it does where there is no catalogue, and VerifySets is called
        // all the same.
        if (!catalogue) LogLine("Unable to open the catalogue, checking without it: " + error);
    }
    LogLine("Verifying " + (stamp.empty() ? std::string("every backup set") : "the backup set " + stamp) +
            " in " + backupFolder);
    CVerifyReport report;
    {
        CTerminalPercentLine progress("Verified");
        report = VerifySets(
            backupFolder, stamp, catalogue.get(), LogFinding,
            [&](std::uint64_t done, std::uint64_t total) { progress.Show(done, total); }, abortFlag);
    }
    LogLine("Verify finished: " + DescribeVerify(report),
            report.AllSound() ? ELogPriority::Info : ELogPriority::Warning);
    // Here a warning and status 1 go together, unlike in the rebuild.
    return report.AllSound() ? 0 : 1;
}
