/*
 * Turns the arguments of a restore into a request and hands it to RestoreToFolder. The arguments
 * are parsed first, then the catalogue is opened to fill in the source folders and the matching
 * items, and it is released before the restore begins. A stage that fails logs its reason and
 * returns, so the restore starts only when arguments, catalogue and query have all succeeded.
 * Progress and log lines share standard error, so the progress line has to be ended before
 * anything else is logged.
 */
#include "companion/RestoreCommand.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "companion/ExitStatus.h"
#include "companion/JournalLog.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/restore/RestoreTo.h"
#include "engine/restore/RestoreToItems.h"
#include "platform/FileOps.h"
#include "settings/SupportSettings.h"

namespace {

void LogLine(const std::string& line, ELogPriority priority = ELogPriority::Info) {
    WriteLogRecord(stderr, line, priority);
}

struct CRestoreArguments {
    std::string folder;
    std::string stamp;
    std::string type;
    std::string namePart;
    EExistingFiles existing = EExistingFiles::Refuse;
};

// False with the reason for arguments of the wrong form.
bool ParseArguments(const std::vector<std::string>& args, CRestoreArguments& out, std::string& reason) {
    bool answered = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Picks the field the switch fills; nullptr passes the argument on to the flags and the
        // unknown case. A repeated switch replaces its earlier value.
        std::string* value = a == "--to"      ? &out.folder
                             : a == "--stamp" ? &out.stamp
                             : a == "--type"  ? &out.type
                             : a == "--name"  ? &out.namePart
                                              : nullptr;
        if (value != nullptr) {
            // The next argument is taken as the value whatever it looks like: "--to --stamp" makes
            // the folder "--stamp", which the check after the loop refuses.
            if (i + 1 == args.size()) {
                reason = a + " needs a value";
                return false;
            }
            *value = args[++i];
        } else if (a == "--overwrite" || a == "--skip-existing") {
            if (answered) {
                reason = "--overwrite and --skip-existing exclude each other";
                return false;
            }
            answered = true;
            out.existing = a == "--overwrite" ? EExistingFiles::Overwrite : EExistingFiles::Skip;
        } else {
            reason = "unknown argument " + a;
            return false;
        }
    }
    // Also catches a missing --to, which leaves the folder empty.
    if (out.folder.empty() || out.folder.front() != '/') {
        reason = "--to needs an absolute folder";
        return false;
    }
    return true;
}

// Rewrites one line on a terminal; writes nothing elsewhere, so the journal gets only the summary.
class CTerminalProgress {
public:
    CTerminalProgress() : m_terminal(::isatty(2) == 1) {}
    ~CTerminalProgress() {
        // The progress text has no line break of its own; without this one the next log line would
        // run on behind it.
        if (m_shown) std::fputc('\n', stderr);
    }
    void Show(std::size_t done, std::size_t total, std::uint64_t bytes) {
        if (!m_terminal) return;
        // Rounds down, so 199 of 200 files is 99% and 100% waits for the last file.
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        // Of 1000 files, 10 prints 1% and 11 to 19 print nothing. The call with done equal to
        // total gets through, so the final count and size are shown.
        if (percent == m_last && done != total) return;
        m_last = percent;
        m_shown = true;
        std::fprintf(stderr, "\rRestored %zu of %zu files, %llu MB (%d%%)", done, total,
                     static_cast<unsigned long long>(bytes >> 20), percent);
        std::fflush(stderr);
    }

private:
    bool m_terminal;
    bool m_shown = false;
    int m_last = -1;
};

}  // namespace

int RunRestoreCommand(const CCompanionContext& context, const std::vector<std::string>& args,
                      const std::atomic<int>* abortFlag) {
    CRestoreArguments parsed;
    std::string reason;
    if (!ParseArguments(args, parsed, reason)) {
        LogLine("ArkelleService: -restore: " + reason, ELogPriority::Error);
        return kExitUsage;
    }
    const std::string cataloguePath = CatalogueLocation(context.appDir, context.workDir);
    if (!CatalogueExists(cataloguePath)) {
        LogLine("ArkelleService: there is no catalogue in " + context.workDir, ELogPriority::Error);
        return kExitFailed;
    }
    CRestoreToRequest request;
    request.folder = parsed.folder;
    request.backupFolder = ReadBackupFolder(context.appDir);
    request.existing = parsed.existing;
    {
        std::string error;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(cataloguePath, &error);
        if (!catalogue || !SourceFoldersOf(*catalogue, request.sourceFolders) ||
            !ItemsOfQuery(*catalogue, parsed.stamp, parsed.type, parsed.namePart, request.items)) {
            // When opening failed there is no catalogue to ask, so the reason comes from `error`.
            LogLine("Unable to read the catalogue: " + (catalogue ? catalogue->LastError() : error),
                    ELogPriority::Error);
            return kExitFailed;
        }
    }
    if (request.items.empty()) {
        LogLine("No backed-up file matches; nothing restored", ELogPriority::Warning);
        return kExitFailed;
    }
    CRestoreToReport report;
    {
        // Lives in its own block so that its destructor ends the progress line before the failures
        // are logged; the report is declared outside to outlast it.
        CTerminalProgress progress;
        report = RestoreToFolder(
            request,
            [&](std::size_t done, std::size_t total, std::uint64_t bytes) {
                progress.Show(done, total, bytes);
            },
            abortFlag);
    }
    for (const std::string& line : report.failed) LogLine("Not restored: " + line, ELogPriority::Warning);
    // One of these is enough to make the summary a warning and the exit status a failure.
    const bool whole = report.folderError.empty() && !report.stoppedForExisting && !report.cancelled &&
                       report.failed.empty();
    LogLine(RestoreToSummary(report, request.folder), whole ? ELogPriority::Info : ELogPriority::Warning);
    return whole ? kExitOk : kExitFailed;
}
