/*
 * Carries out the command-line switches that show or change the stored settings: source folders,
 * backup folder, type patterns, schedule, link mode and catalogue location. The functions outside
 * the namespace return the exit status, except CatalogueStatusLine, which builds text for two of
 * them. Results go to standard output and refusals to standard error, so a script can read the one
 * without the other. The changing functions check their arguments before they write, so a refused
 * argument leaves the stored value as it was. Nothing is kept between calls: paths are worked out
 * from the context each time, and the state lives in Support.ini, the hive and the catalogue.
 */
#include "companion/HeadlessSettings.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "companion/ExitStatus.h"
#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueAway.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/catalogue/SourceFolderList.h"
#include "service/LockFile.h"
#include "service/LockHolder.h"
#include "settings/BackupResult.h"
#include "settings/Registry.h"
#include "settings/Schedule.h"
#include "settings/ScheduleStore.h"
#include "settings/SupportSettings.h"

namespace {

void Out(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
}

// Hands back the status so that a caller can print and leave in one statement, "return Fail(...)".
// ReadSourceFoldersSaying and the hive callback in SetSchedule call it for the message alone and
// carry the failure on by a bool.
int Fail(const std::string& line) {
    std::fprintf(stderr, "ArkelleService: %s\n", line.c_str());
    return kExitFailed;
}

// An argument that no state of the machine would make right.
int UsageError(const std::string& line) {
    std::fprintf(stderr, "ArkelleService: %s\n", line.c_str());
    return kExitUsage;
}

std::string CataloguePath(const CCompanionContext& context) {
    return CatalogueLocation(context.appDir, context.workDir);
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be looked
// up gives false, the same as a path to a plain file.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// A folder as the window's folder browser gives it: absolute, existing, no trailing "/" but the root's.
std::optional<std::string> FolderArgument(const std::string& folder) {
    if (!IsAbsolute(folder) || !IsFolder(folder)) return std::nullopt;
    // "/srv/data//" becomes "/srv/data", while "/" stays because the last character is never
    // removed. Without this, one folder typed in two ways would be stored as two different texts.
    std::string text = folder;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A relative path is wrong wherever the command runs; a missing folder is not there yet.
int FolderRefused(const std::string& folder) {
    // Both cases print the same line and differ only in the status: "docs" gives 2, while
    // "/mnt/absent", or an absolute path to a plain file, gives 1.
    const std::string line = "not an absolute path to a folder: " + folder;
    return IsAbsolute(folder) ? Fail(line) : UsageError(line);
}

// A file catalogue must exist already; a server is named, and the read itself reaches it or not.
bool CataloguePresent(const CCompanionContext& context) {
    return CatalogueExists(CataloguePath(context));
}

// The catalogue as a user reads it in a message: a server's location carries this machine's name and
// working folder on lines of their own.
std::string CatalogueName(const CCompanionContext& context) {
    return DescribeCatalogue(CataloguePath(context));
}

// The source folders, from the catalogue or, while its server does not answer and `orLocalCopy`
// allows it, from this machine's copy of them, which standard error then names as such. False, with
// the reason said, when they could not be read.
bool ReadSourceFoldersSaying(const CCompanionContext& context, std::vector<std::string>& folders,
                             bool orLocalCopy) {
    std::string reason;
    bool fromLocalCopy = false;
    const bool read = ReadSourceFoldersOrLocalCopy(CataloguePath(context), folders, &reason, &fromLocalCopy);
    // A server's message may run over lines of its own ("\n\tIs the server running ..."); one line here.
    for (std::size_t at = 0; (at = reason.find('\n', at)) != std::string::npos;) {
        // The line break and the blanks after it shrink to one space: "refused\n\tIs it running"
        // becomes "refused Is it running". At the end of the text they are dropped, so no space
        // trails. The search goes on from the same position, which no longer holds a line break,
        // so the loop ends.
        const std::size_t end = reason.find_first_not_of(" \t\n", at);
        reason.replace(at, (end == std::string::npos ? reason.size() : end) - at,
                       end == std::string::npos ? "" : " ");
    }
    // A read served by the local copy is still a failure for a caller that did not allow it. The
    // folders may be filled by then, so callers must not use them after false.
    if (!read || (fromLocalCopy && !orLocalCopy)) {
        Fail("Database error: the source folders could not be read from " + CatalogueName(context) +
             (reason.empty() ? "" : ": " + reason));
        return false;
    }
    // Here the read succeeded, yet the reason is still needed: it tells why the local copy had to
    // stand in. It goes to standard error so that the list on standard output holds folders only.
    if (fromLocalCopy)
        std::fprintf(stderr, "ArkelleService: %s; these are the source folders it last gave this machine\n",
                     reason.c_str());
    return true;
}

std::string LinkUnchangedLine(bool link) {
    return link ? "Unchanged files: linked to their copy in an earlier set (LinkUnchanged=1)"
                : "Unchanged files: copied again by every run (LinkUnchanged=0)";
}

}  // namespace

int ListSourceFolders(const CCompanionContext& context) {
    if (!CataloguePresent(context)) return Fail("no catalogue at " + CatalogueName(context));
    std::vector<std::string> folders;
    if (!ReadSourceFoldersSaying(context, folders, true)) return kExitFailed;
    for (const std::string& folder : folders) Out(folder);
    return 0;
}

int AddSourceFolderSwitch(const CCompanionContext& context, const std::string& folder) {
    const std::optional<std::string> text = FolderArgument(folder);
    if (!text) return FolderRefused(folder);
    // A folder already listed is a success too, so repeating the command does no harm. Only
    // CatalogueError leaves the switch and reaches the failure below it.
    switch (AddSourceFolder(CataloguePath(context), *text)) {
        case EAddSourceFolder::Added:
            Out("Added " + *text);
            return 0;
        case EAddSourceFolder::AlreadyThere:
            Out("This folder exists in the table");
            return 0;
        case EAddSourceFolder::CatalogueError:
            break;
    }
    return Fail("Cannot access DB " + CatalogueName(context));
}

// The folder is compared as typed and not put through FolderArgument, so one that has since
// vanished from the disk can still be taken off the list. It must match a row exactly as
// -list-sources prints it. The local copy is not accepted here, since the removal has to be made
// in the catalogue itself.
int RemoveSourceFolderSwitch(const CCompanionContext& context, const std::string& folder) {
    if (!CataloguePresent(context)) return Fail("no catalogue at " + CatalogueName(context));
    std::vector<std::string> folders;
    if (!ReadSourceFoldersSaying(context, folders, false)) return kExitFailed;
    bool listed = false;
    for (const std::string& row : folders) listed = listed || row == folder;
    if (!listed) return Fail("not a source folder: " + folder + " (see -list-sources)");
    if (RemoveSourceFolders(CataloguePath(context), {folder}) != 1)
        return Fail("Database error: " + folder + " could not be removed from " + CatalogueName(context));
    Out("Removed " + folder);
    return 0;
}

int SetBackupFolder(const CCompanionContext& context, const std::string& folder) {
    const std::optional<std::string> text = FolderArgument(folder);
    if (!text) return FolderRefused(folder);
    if (!StoreBackupFolder(context.appDir, *text))
        return Fail("cannot write " + context.appDir + kSupportIniName);
    Out("Backup folder: " + *text);
    return 0;
}

int ListTypes(const CCompanionContext& context) {
    for (const CTypeEntry& entry : ReadTypeTree(context.appDir))
        Out((entry.checked ? "[x] " : "[ ] ") + entry.text);
    return 0;
}

// The patterns given replace the whole selection: all ticks are cleared in memory first, so an
// empty list leaves nothing ticked. An unknown pattern returns before the store, and the ticks
// already set for earlier patterns are lost with the local list.
int SetTypes(const CCompanionContext& context, const std::vector<std::string>& patterns) {
    std::vector<CTypeEntry> entries = ReadTypeTree(context.appDir);
    for (CTypeEntry& entry : entries) entry.checked = false;
    for (const std::string& pattern : patterns) {
        bool found = false;
        for (CTypeEntry& entry : entries) {
            // Only the first entry with the pattern is ticked when several share it. Naming a
            // pattern twice ticks the same entry again and changes nothing.
            if (!found && ExtractTypePattern(entry.text) == pattern) {
                entry.checked = true;
                found = true;
            }
        }
        if (!found) return Fail("no type entry has the pattern " + pattern + " (see -list-types)");
    }
    if (!StoreServiceSupport(context.appDir, entries))
        return Fail("cannot write " + context.appDir + kSupportIniName);
    Out("ServiceSupport=" + BuildServiceSupport(entries));
    return 0;
}

int SetSchedule(const CCompanionContext& context, const std::vector<std::string>& args) {
    const std::string usage = "-schedule none | hourly DATE TIME | daily DATE TIME | weekly WEEKDAY TIME";
    if (args.empty()) return UsageError("usage: " + usage);
    const std::string& kind = args[0];
    // Every value is written, or the schedule the service reads is not the one asked for.
    bool written = true;
    // The hive reports a failed write through this callback and not through a return value, so the
    // flag is the only trace that reaches the check after the branches. It is captured by
    // reference and must outlive the hive, which is why it is declared first.
    const CRegistryHive hive(context.hiveRoot, [&written](const std::string& message) {
        written = false;
        Fail(message);
    });
    if (kind == "none" && args.size() == 1) {
        StoreSchedule(hive, ScheduleKind::None, {}, {}, 0);
    } else if ((kind == "hourly" || kind == "daily") && args.size() == 3) {
        // Both values are parsed and checked before StoreSchedule, so a good date with a bad time
        // writes neither.
        const std::optional<CCalendarDate> date = ParseScheduleDate(args[1]);
        const std::optional<CTimeOfDay> time = ParseScheduleTime(args[2]);
        if (!date) return UsageError("not a date (YYYY-MM-DD): " + args[1]);
        if (!time) return UsageError("not a time (HH:MM:SS): " + args[2]);
        StoreSchedule(hive, kind == "hourly" ? ScheduleKind::Hourly : ScheduleKind::Daily, *time, *date, 0);
    } else if (kind == "weekly" && args.size() == 3) {
        // Ends as the index of the name in kWeekdayNames, or stays -1 when none matches. Case is
        // ignored here, so "monday" will do, whereas the kind in args[0] must be in lower case.
        int weekday = -1;
        for (int i = 0; i < static_cast<int>(std::size(kWeekdayNames)); ++i)
            if (strcasecmp(args[1].c_str(), kWeekdayNames[i]) == 0) weekday = i;
        const std::optional<CTimeOfDay> time = ParseScheduleTime(args[2]);
        if (weekday < 0) return UsageError("not a weekday (Monday .. Sunday): " + args[1]);
        if (!time) return UsageError("not a time (HH:MM:SS): " + args[2]);
        StoreSchedule(hive, ScheduleKind::Weekly, *time, {}, weekday);
    } else {
        return UsageError("usage: " + usage);
    }
    // The callback has already printed what went wrong; this adds where, and turns it into the
    // exit status.
    if (!written) return Fail("the schedule could not be stored in " + context.hiveRoot);
    // Read back, as the service will read it.
    const CStoredSchedule stored = ReadStoredSchedule(hive);
    const TimeSeconds now = context.clock ? context.clock->Now() : CSystemClock().Now();
    Out(NextBackupLine(NextScheduledSlot(stored, now)));
    return kExitOk;
}

int SetLinkUnchanged(const CCompanionContext& context, const std::string& onOrOff) {
    const bool on = strcasecmp(onOrOff.c_str(), "on") == 0;
    // Anything but the two words is refused before the store, so a typing error cannot pass for
    // "off".
    if (!on && strcasecmp(onOrOff.c_str(), "off") != 0) return UsageError("usage: -link-unchanged on | off");
    if (!StoreLinkUnchanged(context.appDir, on))
        return Fail("cannot write " + context.appDir + kSupportIniName);
    // Read back, as the next run will read it.
    Out(LinkUnchangedLine(ReadLinkUnchanged(context.appDir)));
    return kExitOk;
}

// Reports and judges nothing: an unusable lock or a catalogue that does not answer becomes a line
// of the status, and the exit status is still 0.
int ShowStatus(const CCompanionContext& context) {
    const CRegistryHive hive(context.hiveRoot);
    const TimeSeconds now = context.clock ? context.clock->Now() : CSystemClock().Now();
    Out(NextBackupLine(NextScheduledSlot(ReadStoredSchedule(hive), now)));
    const std::optional<CBackupResultRecord> last = ReadLastBackupResult(hive);
    Out(last ? LastBackupLine(*last) : "Last backup: none recorded");
    Out(LinkUnchangedLine(ReadLinkUnchanged(context.appDir)));
    Out(CatalogueStatusLine(CataloguePath(context)));
    const CLockFileLocation where = LocateLockFile();
    if (!where.ok()) {
        Out("Lock: " + UnusableLockLine(where.path, where.problem));
    } else if (const std::optional<pid_t> holder = LockHolder(where.path)) {
        Out("Lock: " + DescribeLockHolder(*holder, ProcessName(*holder)) + ", " + where.path);
    } else {
        Out("Lock: free, " + where.path);
    }
    return 0;
}

int SetCatalogue(const CCompanionContext& context, const std::string& value) {
    const std::string problem = CatalogueSettingProblem(value);
    if (!problem.empty()) return UsageError(problem);
    if (!StoreCatalogueSetting(context.appDir, value))
        return Fail("cannot write " + context.appDir + kSupportIniName);
    // The location is worked out again after the store, so the line shows what the new setting
    // leads to. A catalogue that does not answer is told here but does not undo the setting or
    // change the exit status.
    Out(CatalogueStatusLine(CataloguePath(context)));
    return kExitOk;
}

std::string CatalogueStatusLine(const std::string& location) {
    std::string error;
    // The file is not made here: a status only looks.
    CServerLocation server;
    // Only a file location is looked up on disk; for a server's location the opening below is the
    // sole test. Returning here keeps CCatalogue::Open away from a path where no file was found.
    if (!ParseServerLocation(location, server)) {
        struct stat st {};
        if (::stat(location.c_str(), &st) != 0) return "Catalogue: " + location + " (not made yet)";
    }
    // Opened in a statement of its own, so the error text is filled in before the line below reads
    // it.
    const bool answers = CCatalogue::Open(location, &error) != nullptr;
    return "Catalogue: " + DescribeCatalogue(location) +
           (answers ? ", answers" : ", does not answer: " + error);
}
