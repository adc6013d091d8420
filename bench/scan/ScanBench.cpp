// Side-by-side timing of the scanner against find(1) on generated trees.
// Prints best-of-N times and their ratios (ours / find); the absolute times only help read them.
//
//   scan_bench [rounds]                  generate the tree, compare, remove the tree (default 10 rounds)
//   scan_bench --sizes [rounds] [max]    trees of 25,000, 50,000, 100,000 and 200,000 matches (up to
//                                        `max`), each scanned next to find: a linear scan keeps the
//                                        ratio flat as the tree grows (default 3 rounds)
//   scan_bench --list FOLDER PATTERN     print what FindFiles finds, one path a line (the process
//                                        that the whole-process comparison starts)

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/scanner/FileRecord.h"

extern char** environ;

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 24;  // 20 + 20 x 24 = 500 folders
constexpr int kFilesPerFolder = 40;
constexpr const char* kPattern = "*.doc";

void WriteSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (::write(fd, "x", 1) != 1) std::perror(path.c_str());
    ::close(fd);
}

// 500 folders of 40 files each; every tenth file is a .doc, the rest are other kinds.
int MakeTree(const std::string& root) {
    static const char* const kOther[] = {".txt", ".jpg", ".xls", ".pdf", ".png",
                                         ".mp3", ".cpp", ".h",   ".txt"};
    int files = 0;
    auto fill = [&](const std::string& folder) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i, ++files) {
            const char* ext = (files % 10 == 0) ? (files % 20 == 0 ? ".doc" : ".DOC") : kOther[files % 9];
            WriteSmallFile(folder + "file" + std::to_string(files) + ext);
        }
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const std::string top = root + "top" + std::to_string(t) + "/";
        fill(top);
        for (int s = 0; s < kSubFolders; ++s) fill(top + "sub" + std::to_string(s) + "/");
    }
    return files;
}

// Starts a program with its output thrown away and waits for it.
void RunQuiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

void TimeOnce(const std::function<void()>& work, std::vector<double>& times) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.push_back(seconds);
}

void MakeEmptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// `matches` .doc files in folders of 500, with one other file beside every fifth match.
void MakeMatchTree(const std::string& root, int matches) {
    for (int i = 0; i < matches; ++i) {
        const std::string folder = root + "f" + std::to_string(i / 500) + "/";
        if (i % 500 == 0) std::filesystem::create_directories(folder);
        MakeEmptyFile(folder + "match" + std::to_string(i) + ".doc");
        if (i % 5 == 0) MakeEmptyFile(folder + "other" + std::to_string(i) + ".txt");
    }
}

double Best(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The scan's cost as the number of matches grows, beside find on the same tree in the same run.
int SizesMain(const std::string& base, int rounds, int maxMatches) {
    // find -iname reads only the listing; with -printf of size and time it stats every match, as the
    // scan must to fill its records.
    std::printf("%9s %9s %14s %13s %8s %12s %14s\n", "matches", "find ms", "find+stat ms", "FindFiles ms",
                "ratio", "ratio+stat", "us per match");
    for (int matches = 25'000; matches <= maxMatches; matches *= 2) {
        const std::string root = base + std::to_string(matches) + "/";
        MakeMatchTree(root, matches);
        std::size_t found = 0;
        auto scan = [&] {
            CFileRecordArray array;
            array.FindFiles(root, kPattern, true, 0, false, nullptr, nullptr);
            found = array.GetSize();
        };
        auto find = [&] { RunQuiet({"find", root, "-iname", kPattern}); };
        auto findStat = [&] { RunQuiet({"find", root, "-iname", kPattern, "-printf", "%s %T@ %p\n"}); };
        scan(), find(), findStat();  // warm the caches
        std::vector<double> ours, theirs, theirsStat;
        for (int r = 0; r < rounds; ++r) {
            TimeOnce(scan, ours);
            TimeOnce(find, theirs);
            TimeOnce(findStat, theirsStat);
        }
        std::filesystem::remove_all(root);
        if (found != static_cast<std::size_t>(matches)) {
            std::fprintf(stderr, "found %zu of %d matches\n", found, matches);
            return 1;
        }
        std::printf("%9d %9.1f %14.1f %13.1f %7.2fx %11.2fx %14.3f\n", matches, Best(theirs) * 1e3,
                    Best(theirsStat) * 1e3, Best(ours) * 1e3, Best(ours) / Best(theirs),
                    Best(ours) / Best(theirsStat), Best(ours) * 1e6 / matches);
        std::fflush(stdout);
    }
    return 0;
}

int ListMain(const std::string& folder, const std::string& pattern) {
    CFileRecordArray array;
    array.FindFiles(folder, pattern, true, 0, false, nullptr, nullptr);
    for (std::size_t i = 0; i < array.GetSize(); ++i) std::printf("%s\n", array[i].m_strPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--list") return ListMain(argv[2], argv[3]);
    const bool sizes = argc > 1 && std::string(argv[1]) == "--sizes";
    const int firstNumber = sizes ? 2 : 1;
    const int rounds = argc > firstNumber ? std::max(1, std::atoi(argv[firstNumber])) : (sizes ? 3 : 10);

    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/scan_bench.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = templ + "/";
    if (sizes) {
        const int maxMatches = argc > 3 ? std::atoi(argv[3]) : 200'000;
        const int status = SizesMain(root, rounds, maxMatches);
        std::filesystem::remove_all(templ);
        return status;
    }
    const int files = MakeTree(root);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    std::size_t found = 0;
    auto scanInProcess = [&] {
        CFileRecordArray array;
        array.FindFiles(root, kPattern, true, 0, false, nullptr, nullptr);
        found = array.GetSize();
    };
    auto findProcess = [&] { RunQuiet({"find", root, "-iname", kPattern}); };
    auto scanProcess = [&] { RunQuiet({self, "--list", root, kPattern}); };

    // Warm the caches (dentries, inodes, the executables) before timing anything.
    for (int i = 0; i < 2; ++i) scanInProcess(), findProcess(), scanProcess();

    std::vector<double> inProcess, find, wholeProcess;
    for (int r = 0; r < rounds; ++r) {  // alternate, so drift hits all three alike
        TimeOnce(scanInProcess, inProcess);
        TimeOnce(findProcess, find);
        TimeOnce(scanProcess, wholeProcess);
    }
    std::filesystem::remove_all(templ);

    const double bestIn = *std::min_element(inProcess.begin(), inProcess.end());
    const double bestFind = *std::min_element(find.begin(), find.end());
    const double bestWhole = *std::min_element(wholeProcess.begin(), wholeProcess.end());
    std::printf("tree: %d files in %d folders, pattern %s, %zu matches; best of %d rounds\n", files,
                kTopFolders * (1 + kSubFolders), kPattern, found, rounds);
    std::printf("find -iname (process)        %8.2f ms\n", bestFind * 1e3);
    std::printf("FindFiles (in process)       %8.2f ms   ratio %.2fx find\n", bestIn * 1e3,
                bestIn / bestFind);
    std::printf("scan_bench --list (process)  %8.2f ms   ratio %.2fx find\n", bestWhole * 1e3,
                bestWhole / bestFind);
    return 0;
}
