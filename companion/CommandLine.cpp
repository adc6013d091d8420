/*
 * Turns a command line into one call of a handler, driven by a static table that holds each
 * switch's name, argument bounds, help text and handler. RunCommandLine looks the first word up
 * with FindSwitch, checks the number of the remaining words with TakesArguments, and then calls
 * the handler with those words. The small adapters give the commands one common signature so that
 * the table can point at them, and they index their arguments without checking because the count
 * was checked before. UsageText is built from the same table, so a new row appears in the help and
 * is accepted at once.
 */
#include "companion/CommandLine.h"

#include <cstdio>

#include "companion/ExitStatus.h"
#include "companion/HeadlessSettings.h"
#include "companion/ManifestCommands.h"
#include "companion/PruneCommands.h"
#include "companion/RestoreCommand.h"

namespace {

// The unnamed parameter is there for the table's function pointer type; the row's maximum of 0
// means the list is empty here.
int RunListSources(const CCompanionContext& c, const std::vector<std::string>&) {
    return ListSourceFolders(c);
}
// Reading a[0] relies on the row's minimum of 1. Lowering that minimum in the table would make
// this read past the end of an empty vector.
int RunAddSource(const CCompanionContext& c, const std::vector<std::string>& a) {
    return AddSourceFolderSwitch(c, a[0]);
}
int RunRemoveSource(const CCompanionContext& c, const std::vector<std::string>& a) {
    return RemoveSourceFolderSwitch(c, a[0]);
}
int RunSetBackupFolder(const CCompanionContext& c, const std::vector<std::string>& a) {
    return SetBackupFolder(c, a[0]);
}
int RunListTypes(const CCompanionContext& c, const std::vector<std::string>&) {
    return ListTypes(c);
}
// The whole list goes on, and it may be empty, since the row's minimum is 0.
int RunSetTypes(const CCompanionContext& c, const std::vector<std::string>& a) {
    return SetTypes(c, a);
}
int RunSchedule(const CCompanionContext& c, const std::vector<std::string>& a) {
    return SetSchedule(c, a);
}
int RunLinkUnchanged(const CCompanionContext& c, const std::vector<std::string>& a) {
    return SetLinkUnchanged(c, a[0]);
}
int RunSetCatalogue(const CCompanionContext& c, const std::vector<std::string>& a) {
    return SetCatalogue(c, a[0]);
}
int RunStatus(const CCompanionContext& c, const std::vector<std::string>&) {
    return ShowStatus(c);
}
int RunRebuild(const CCompanionContext& c, const std::vector<std::string>& a) {
    return RunRebuildCatalogue(c, a[0]);
}
int RunRestore(const CCompanionContext& c, const std::vector<std::string>& a) {
    return RunRestoreCommand(c, a);
}

// The row allows no argument or one, so once the word has been checked, a non-empty list means a
// dry run. Without the check any word, even a misspelled one, would count as --dry-run.
int RunPrune(const CCompanionContext& c, const std::vector<std::string>& a) {
    if (!a.empty() && a[0] != "--dry-run") {
        std::fprintf(stderr, "ArkelleService: -prune takes only --dry-run, not %s\n", a[0].c_str());
        return kExitUsage;
    }
    return RunPruneSwitch(c, !a.empty());
}
int RunListSetsSwitch(const CCompanionContext& c, const std::vector<std::string>&) {
    return RunListSets(c);
}
int RunDeleteSetSwitch(const CCompanionContext& c, const std::vector<std::string>& a) {
    return RunDeleteSet(c, a[0]);
}
int RunKeepSetSwitch(const CCompanionContext& c, const std::vector<std::string>& a) {
    return RunKeepSet(c, a[0]);
}

}  // namespace

// Built on the first call and constant afterwards, so pointers to its elements stay valid until
// the program's statics are destroyed. The two numbers in a row are minArgs and maxArgs. They
// bound the count and nothing more: -schedule takes 1 to 3, so "hourly 2026-12-24" passes with two
// and its form is left to SetSchedule.
const std::vector<CSwitch>& Switches() {
    static const std::vector<CSwitch> kSwitches = {
        {"-backup-now", "", 0, 0,
         "back up once now with the stored settings; exit 0 when every file was copied", nullptr},
        {"-service", "", 0, 0, "register the scheduled service with the user's service manager", nullptr},
        {"-unregserver", "", 0, 0, "remove the scheduled service", nullptr},
        {"-list-sources", "", 0, 0, "list the source folders", RunListSources},
        {"-add-source", "FOLDER", 1, 1, "add a source folder (searched with all its subfolders)",
         RunAddSource},
        {"-remove-source", "FOLDER", 1, 1, "remove a source folder as -list-sources shows it",
         RunRemoveSource},
        {"-set-backup-folder", "FOLDER", 1, 1, "set the folder the backup sets go into", RunSetBackupFolder},
        {"-list-types", "", 0, 0, "list the file types of Support.ini, [x] for the ones backed up",
         RunListTypes},
        {"-set-types", "[PATTERN...]", 0, -1, "back up exactly the types with these patterns, such as *.doc",
         RunSetTypes},
        {"-schedule", "none | hourly DATE TIME | daily DATE TIME | weekly WEEKDAY TIME", 1, 3,
         "store the schedule (DATE 2026-12-24, TIME 08:30:00, WEEKDAY Monday)", RunSchedule},
        {"-link-unchanged", "on | off", 1, 1,
         "on: a file unchanged since its copy in an earlier set gets a hard link to that copy (the default); "
         "off: every run copies every file",
         RunLinkUnchanged},
        {"-set-catalogue", "VALUE", 1, 1,
         "store where the catalogue is: \"\" for db.sqlite in the working folder, or postgresql:<libpq "
         "connection string> (passwords go in ~/.pgpass or the service file)",
         RunSetCatalogue},
        {"-status", "", 0, 0,
         "show the next scheduled backup, the last one's result, whether unchanged files are linked, the "
         "catalogue and whether it answers, and the lock's holder",
         RunStatus},
        {"-rebuild-catalogue", "FOLDER", 1, 1,
         "add the rows of every backup set in FOLDER, read from the sets' manifests, to the catalogue",
         RunRebuild},
        {"-verify", "[STAMP]", 0, 1,
         "check every copy of the backup set STAMP, or of every set, against its manifest; exit 0 when all "
         "are "
         "sound",
         nullptr},
        {"-prune", "[--dry-run]", 0, 1,
         "list every backup set with keep and the rule that keeps it, or delete, and delete the others "
         "(the rules KeepLast, KeepDaily, KeepWeekly, KeepMonthly, KeepYearly, KeepWithinDays of "
         "Support.ini); --dry-run deletes nothing",
         RunPrune},
        {"-list-sets", "", 0, 0, "list the backup sets: stamp, rows, bytes, own bytes (not shared), kept",
         RunListSetsSwitch},
        {"-delete-set", "STAMP", 1, 1, "delete the backup set STAMP whole: copies, manifest, folder and rows",
         RunDeleteSetSwitch},
        {"-keep-set", "STAMP", 1, 1, "mark the backup set STAMP to keep for ever", RunKeepSetSwitch},
        {"-restore", "--to DIR [--stamp S] [--type T] [--name PIECE] [--overwrite | --skip-existing]", 2, -1,
         "restore the newest copy of every matching file into DIR, below the last part of its source folder; "
         "files already there are replaced with --overwrite, kept with --skip-existing, and with neither "
         "nothing is restored",
         RunRestore},
        {"--help", "", 0, 0, "show this list", nullptr},
    };
    return kSwitches;
}

// The match is exact and case-sensitive, after -h and -help are turned into the table's spelling.
const CSwitch* FindSwitch(const std::string& name) {
    const std::string spelled = name == "-help" || name == "-h" ? "--help" : name;
    // The loop variable must be a reference: the address returned is that of the table's element,
    // and a copy would be gone after the return.
    for (const CSwitch& s : Switches())
        if (spelled == s.name) return &s;
    return nullptr;
}

// A negative maximum lifts the upper bound. For -restore (2, -1) a count of 1 fails and 7 passes;
// for -verify (0, 1) a count of 2 fails.
bool TakesArguments(const CSwitch& s, int count) {
    return count >= s.minArgs && (s.maxArgs < 0 || count <= s.maxArgs);
}

std::string UsageText() {
    std::string text =
        "usage: ArkelleService [switch]\n"
        "Without a switch it runs as the scheduled service. Run it in the app folder, where the window\n"
        "and the service keep the catalogue.\n"
        "Exit status: 0 on success, 1 when the command could not be carried out, 2 when the command\n"
        "line is wrong (an unknown switch, wrong arguments).\n";
    for (const CSwitch& s : Switches()) {
        // The space is added only before a non-empty argument text, so -verify gives "  -verify
        // [STAMP]" and -status gives "  -status" with nothing trailing.
        std::string head =
            std::string("  ") + s.name + (s.arguments[0] ? std::string(" ") + s.arguments : "");
        text += head + "\n      " + s.help + "\n";
    }
    return text;
}

// An empty list is treated like an unknown switch, with an empty name in the message. Errors go to
// standard error with the usage text, while a requested --help goes to standard output, so it can
// be piped.
int RunCommandLine(const CCompanionContext& context, const std::vector<std::string>& args) {
    const CSwitch* known = args.empty() ? nullptr : FindSwitch(args[0]);
    if (known == nullptr) {
        std::fprintf(stderr, "ArkelleService: unknown switch %s\n%s", args.empty() ? "" : args[0].c_str(),
                     UsageText().c_str());
        return kExitUsage;
    }
    // Skipping the first element is valid because a found switch implies that args is not empty.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (!TakesArguments(*known, static_cast<int>(rest.size()))) {
        std::fprintf(stderr, "ArkelleService: wrong arguments for %s\n%s", known->name, UsageText().c_str());
        return kExitUsage;
    }
    // The count has to be checked before this call, since handlers read a[0] directly. The
    // handler's result becomes the exit status unchanged.
    if (known->run != nullptr) return known->run(context, rest);
    // --help has no handler in its row, so it is told apart by name. An alias works too, because
    // known->name is the table's spelling and not the word typed.
    if (std::string(known->name) == "--help") {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    // The switches main() carries out itself never come here with the right arguments.
    std::fprintf(stderr, "ArkelleService: %s is not available here\n", known->name);
    return kExitFailed;
}
