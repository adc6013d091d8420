#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/manifest/Manifest.h"
#include "engine/run/BackupRun.h"
#include "platform/Clock.h"
#include "tests/engine/run/RunFixture.h"

namespace runtest {

// Runs of one backup folder an hour apart, each into its own set.
class LinkFixture : public RunFixture {
protected:
    static constexpr TimeSeconds kFirst = 1212392238;  // 2008-06-02 07:37:18 UTC

    // Run `n` (from 0), an hour after run n - 1.
    CBackupRunSummary RunNumber(int n, bool link = true) {
        clock.Set(kFirst + 3600 * n);
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.copyWorkers = workers;
        options.linkUnchanged = link;
        host.Reset(host.backupFolder, host.rows, host.entries);
        return BackupThreadProc(host, options);
    }

    static std::string StampOf(int n) { return FormatLocalTime(kFirst + 3600 * n, kStampFormat); }
    std::string CopyIn(int n, const std::string& name, const std::string& type = "DOC") const {
        return backup + "/" + StampOf(n) + "/" + type + "/" + name;
    }

    // A file's status changes only settle for a line to vouch for them once a clock tick has surely
    // passed: the run after the next one may then link the file.
    static void LetTimesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

    static struct stat StatOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    // The manifest lines of set `n`, by source path.
    std::vector<CManifestEntry> Lines(int n) const {
        std::vector<CManifestEntry> lines;
        ReadManifest(
            backup + "/" + StampOf(n) + "/", StampOf(n), [&](const CManifestEntry& e) { lines.push_back(e); },
            nullptr);
        return lines;
    }
    const CManifestEntry* LineOf(const std::vector<CManifestEntry>& lines, const std::string& path) const {
        for (const CManifestEntry& e : lines)
            if (e.row.filePath == path) return &e;
        return nullptr;
    }
};

}  // namespace runtest
