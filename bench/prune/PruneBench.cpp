// prune_bench <ArkelleService> [reps] [work folder]
//   delete  a set of 100,000 copies in 10 type folders, with its rows, deleted by DeleteBackupSet,
//           beside `rm -rf` of a copy of the same folder (no rows); ratio of the medians.
//   list    `ArkelleService -list-sets` over 1,000 sets of 1,000 rows each (1,000,000 rows; every
//           set folder holds 10 copies) beside `sqlite3 db.sqlite "SELECT BackupDate, COUNT(*) ...
//           GROUP BY BackupDate"`; the medians and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/prune/SetDelete.h"

// Builds backup sets on disk with matching or separate catalogue rows, then times the program's
// own work beside a standard tool doing a comparable job. MakeSet lays out the folders and, when
// given a catalogue, the rows; Spawn runs a child process and returns its wall time. The delete
// part calls DeleteBackupSet inside this process but runs rm as a child, while the list part
// starts a child on both sides. Everything lives under one root folder, which main removes at the
// end.
extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Needs at least one value. With an even number it takes the upper of the two middle ones: for two
// times, index 1, the slower.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "prune_bench: %s failed\n", what);
        std::exit(1);
    }
}

// Runs argv with standard output thrown away, in `dir`; the seconds it took.
double Spawn(const std::vector<std::string>& args, const std::string& dir) {
    // The pointers lead into the strings of args, which must stay unchanged until the child has
    // started. The closing null is how posix_spawn finds the end of the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so a child's error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] has to be a path and not a bare program name.
    Check(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, "spawn");
    int status = 0;
    // Blocks until the child has ended, so the time covers its start, its work and its exit.
    waitpid(pid, &status, 0);
    const double took = Seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    // A child killed by a signal or ending with a nonzero status stops the benchmark, so a failed
    // command never counts as a fast one.
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0].c_str());
    return took;
}

// Gives a different stamp for each i below 3,360: month and day together name a block of ten, and
// the hour differs inside the block. Days stop at 28, so the date is valid in every month. For i =
// 999 the result is 2025-04-16 15-39-00.
std::string Stamp(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-%02d-%02d %02d-%02d-00", 1 + i / 280 % 12, 1 + i / 10 % 28, i % 24,
                  i % 60);
    return text;
}

// `copies` empty copies in 10 type folders of `set`; their rows into `catalogue` when given.
void MakeSet(const std::string& set, const std::string& stamp, int copies, CCatalogue* catalogue) {
    std::filesystem::create_directories(set);
    // A failed open returns -1, close then fails on it, and the one check covers both calls. The
    // manifest is left empty. The name is appended directly, so `set` must end in a slash.
    Check(::close(::open((set + kManifestFileName).c_str(), O_WRONLY | O_CREAT, 0644)) == 0, "manifest");
    // All rows of the set go into one group, committed at the end of the function. The caller must
    // not have a group open when it passes a catalogue.
    if (catalogue) Check(catalogue->RecordRun(stamp, ERunOrigin::Run) && catalogue->BeginGroup(), "begin");
    for (int t = 0; t < 10; ++t) std::filesystem::create_directories(set + "T" + std::to_string(t));
    for (int i = 0; i < copies; ++i) {
        // Copies are dealt out in turn, copy 0 to T0, copy 13 to T3, so 100,000 copies put 10,000
        // in each folder and 10 copies put one in each.
        const std::string type = "T" + std::to_string(i % 10);
        const std::string name = "copy-" + std::to_string(i) + ".doc";
        const std::string path = set + type + "/" + name;
        Check(::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0644)) == 0, "copy");
        if (catalogue)
            Check(catalogue->InsertBackupRow(
                      {name, name, type, "/src/" + name, path, stamp, "2025-01-01 00:00:00"}),
                  "row");
    }
    if (catalogue) Check(catalogue->CommitGroup(), "commit");
}

void BenchDelete(const std::string& root, int reps) {
    std::vector<double> ours, rm;
    const std::string backup = root + "/delete/";
    for (int rep = 0; rep < reps; ++rep) {
        // Each repetition starts from an empty folder and builds both sets again, since the timed
        // steps delete them. The database file is kept from one repetition to the next.
        std::filesystem::remove_all(root + "/delete");
        std::filesystem::create_directories(backup);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(root + "/delete-db.sqlite");
        Check(catalogue != nullptr, "open");
        // Other sets' rows around it, as a catalogue has.
        const std::string stamp = "2026-01-01 08-00-00";
        MakeSet(backup + stamp + "/", stamp, 100000, catalogue.get());
        // The plain set has the same folders and file count but no rows, so rm has only the files
        // to remove.
        MakeSet(root + "/delete/plain/", "", 100000, nullptr);
        ::sync();
        // The sync just before this writes out the new files first, so that work is not charged to
        // the delete. Opening the catalogue is also outside the time.
        const auto start = std::chrono::steady_clock::now();
        Check(DeleteBackupSet(*catalogue, backup, stamp).deleted, "delete");
        ours.push_back(Seconds(start));
        // rm's time includes starting its process, which the direct call above does not have.
        rm.push_back(Spawn({"/usr/bin/rm", "-rf", root + "/delete/plain"}, root));
    }
    std::filesystem::remove(root + "/delete-db.sqlite");
    std::printf("delete 100,000 copies: DeleteBackupSet %.3f s, rm -rf %.3f s, ratio %.2f\n", Median(ours),
                Median(rm), Median(ours) / Median(rm));
}

void BenchList(const std::string& exe, const std::string& root, int reps) {
    const std::string app = root + "/app/", backup = root + "/list/";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(backup);
    // The program, its Support.ini and the catalogue share one folder, and Spawn later runs the
    // copy from there. Overwriting lets a work folder that already holds a copy be used again.
    std::filesystem::copy_file(exe, app + "ArkelleService",
                               std::filesystem::copy_options::overwrite_existing);
    FILE* ini = std::fopen((app + "Support.ini").c_str(), "w");
    std::fprintf(ini, "[Support]\nBackupFolder=%s\n", backup.c_str());
    std::fclose(ini);
    {
        // The enclosing block closes this connection before the timing starts, so the child
        // processes open a database nobody else holds.
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(app + kCatalogueFileName);
        Check(catalogue != nullptr, "open");
        // One group spans all 1,000 sets and their million rows, so the build pays for a single
        // commit.
        Check(catalogue->BeginGroup(), "begin");
        for (int s = 0; s < 1000; ++s) {
            const std::string stamp = Stamp(s);
            Check(catalogue->RecordRun(stamp, ERunOrigin::Run), "note");
            for (int i = 0; i < 1000; ++i) {
                const std::string name = "file-" + std::to_string(i) + ".doc";
                // These rows name paths under DOC, while MakeSet creates its files under T0 to T9,
                // so the rows and the ten copies on disk do not correspond one to one.
                Check(catalogue->InsertBackupRow({name, name, "DOC", "/src/" + name,
                                                  backup + stamp + "/DOC/" + name, stamp,
                                                  "2025-01-01 00:00:00"}),
                      "row");
            }
        }
        Check(catalogue->CommitGroup(), "commit");
        // Passing null creates only folders and files. The stamps must equal those recorded above,
        // because they tie a set folder to its rows.
        for (int s = 0; s < 1000; ++s) MakeSet(backup + Stamp(s) + "/", Stamp(s), 10, nullptr);
    }
    std::vector<double> ours, shell;
    for (int rep = 0; rep < reps; ++rep) {
        ours.push_back(Spawn({app + "ArkelleService", "-list-sets"}, app));
        // The query goes to sqlite3 as one argument with no shell between, so it needs no quoting.
        shell.push_back(Spawn({"/usr/bin/sqlite3", app + kCatalogueFileName,
                               "SELECT BackupDate, COUNT(*) FROM TableMain GROUP BY BackupDate"},
                              app));
    }
    std::printf(
        "-list-sets, 1,000 sets, 1,000,000 rows: ArkelleService %.3f s, sqlite3 count per stamp %.3f s, "
        "ratio %.2f\n",
        Median(ours), Median(shell), Median(ours) / Median(shell));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: prune_bench <ArkelleService> [reps] [work folder]\n");
        return 2;
    }
    const std::string exe = std::filesystem::absolute(argv[1]);
    // Text that is not a number reads as 0 and becomes 1, so Median never gets an empty list.
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string root = argc > 3 ? argv[3] : "";
    if (root.empty()) {
        char pattern[] = "/var/tmp/quillarc-prune-XXXXXX";
        Check(::mkdtemp(pattern) != nullptr, "mkdtemp");
        root = pattern;
    }
    BenchDelete(root, reps);
    BenchList(exe, root, reps);
    // Removes the whole root, also when it was named on the command line, along with anything else
    // that folder held.
    std::filesystem::remove_all(root);
    return 0;
}
