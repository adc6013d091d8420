// Rebuilds a catalogue from a backup folder of many sets, beside a plain listing of the same tree
// (the least any rebuild must do: look at every copy), and prints both with their ratio.
//   rebuild_bench [work folder] [sets] [copies per set]     (default 10000 sets of 100 copies)
// The tree is made once in the work folder and kept for the next run (delete it to start afresh).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/Manifest.h"
#include "platform/Clock.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteAll(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Sets of empty copies in one type folder each, with their manifests, as runs would leave them.
bool MakeTree(const std::string& backup, int sets, int copies) {
    ::mkdir(backup.c_str(), 0777);
    for (int s = 0; s < sets; ++s) {
        const std::string stamp =
            FormatLocalTime(1600000000 + static_cast<TimeSeconds>(s) * 3600, kStampFormat);
        const std::string set = backup + "/" + stamp;
        if (::mkdir(set.c_str(), 0777) != 0) return false;
        if (::mkdir((set + "/DOC").c_str(), 0777) != 0) return false;
        std::string manifest = std::string(kManifestHeader) + "\n";
        for (int c = 0; c < copies; ++c) {
            const std::string name = "file " + std::to_string(c) + ".doc";
            const int fd =
                ::open((set + "/DOC/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) return false;
            ::close(fd);
            CManifestEntry entry;
            entry.row = CBackupRow{name,
                                   name,
                                   "DOC",
                                   "/home/user/Documents/folder " + std::to_string(c % 17) + "/" + name,
                                   "DOC/" + name,
                                   stamp,
                                   "2020-01-01 00-00-00"};
            entry.hash = HashBytes("");
            manifest += FormatManifestEntry(entry);
        }
        manifest += FormatManifestEnd(static_cast<std::uint64_t>(copies));
        if (!WriteAll(set + "/" + kManifestFileName, manifest)) return false;
    }
    return WriteAll(backup + "/.complete", "");
}

// Lists every set and type folder and stats every copy: the floor under any rebuild.
std::uint64_t ListAll(const std::string& folder) {
    std::uint64_t files = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files += ListAll(folder + "/" + name);
        else
            ++files;
    }
    ::closedir(dir);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/var/tmp/quillarc-rebuild-bench";
    const int sets = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int copies = argc > 3 ? std::atoi(argv[3]) : 100;
    const std::string backup = work + "/backup-" + std::to_string(sets) + "x" + std::to_string(copies);
    ::mkdir(work.c_str(), 0777);
    struct stat st {};
    if (::stat((backup + "/.complete").c_str(), &st) != 0) {
        std::printf("making %d sets of %d copies in %s ...\n", sets, copies, backup.c_str());
        const auto made = std::chrono::steady_clock::now();
        if (!MakeTree(backup, sets, copies)) {
            std::perror("making the tree");
            return 1;
        }
        std::printf("made in %.1f s\n", Seconds(made));
    }
    ::sync();

    const auto listed = std::chrono::steady_clock::now();
    const std::uint64_t files = ListAll(backup);
    const double listSeconds = Seconds(listed);

    const std::string db = work + "/rebuilt.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((db + suffix).c_str());
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(db);
    if (!catalogue) return 1;
    const auto rebuilt = std::chrono::steady_clock::now();
    const CRecoveryReport report = RebuildCatalogue(backup, *catalogue, nullptr, nullptr);
    catalogue.reset();
    const double rebuildSeconds = Seconds(rebuilt);

    std::printf("%s\n", DescribeRecovery(report).c_str());
    std::printf("list + stat of %llu files  %8.2f s\n", static_cast<unsigned long long>(files), listSeconds);
    std::printf(
        "rebuild of %llu rows        %8.2f s   ratio %.2fx the listing, %.2fx the one-minute budget\n",
        static_cast<unsigned long long>(report.rowsAdded), rebuildSeconds, rebuildSeconds / listSeconds,
        rebuildSeconds / 60.0);
    return report.rowsAdded == static_cast<std::uint64_t>(sets) * static_cast<std::uint64_t>(copies) ? 0 : 1;
}
