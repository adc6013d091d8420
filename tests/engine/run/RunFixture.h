#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/BackupRun.h"
#include "tests/engine/run/CatalogueRows.h"
#include "tests/engine/run/ScriptedHost.h"
#include "tests/support/TestSupport.h"

namespace runtest {

// The texts a run writes around its copies.
inline const std::string kAccessSet = "Access 2000 set";
inline const std::string kStarting = "Starting.... , checking if backup service is running... please wait";
inline const std::string kServiceBegin = "Service begin";
inline const std::string kConnected = "Database connected";
inline const std::string kRestarting = "Restarting service";
inline const std::string kComplete = "Backup Complete";
inline const std::string kOk = " Copy OK, save info into database";
inline const std::string kFailed = " Copy Failed";
inline const std::string kCannotRead = " Skipped, cannot be read";

// A source tree, a backup folder and a catalogue in one temporary folder; the clock fixed at
// 2008-06-02 07:37:18 UTC with the zone set to UTC, so the stamp is known.
class RunFixture : public ::testing::Test {
protected:
    static constexpr const char* kStamp = "2008-06-02 07-37-18";

    RunFixture() {
        testsupport::MakeDirs(src);
        testsupport::MakeDirs(backup);
        host.backupFolder = backup;
        host.rows = {src};
        host.entries = {{"Word documents (*.doc)", true}, {"Text files (*.txt)", false}};
    }

    CBackupRunSummary Run() {
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.abortFlag = &abort;
        options.copyWorkers = workers;
        options.pipelineHooks = pipelineHooks;
        CBackupRunSummary summary = BackupThreadProc(host, options);
        EXPECT_FALSE(IsRunLockHeld());
        EXPECT_FALSE(host.lockHeldAtEnable);
        EXPECT_EQ(host.Calls().back(), "enable");
        return summary;
    }

    std::vector<CBackupRow> Rows() const { return ReadBackupRows(catalogue); }

    // A file with its own bytes and modification time.
    void Put(const std::string& path, const std::string& bytes, TimeSeconds mtime = 1200000000) {
        testsupport::MakeDirs(path.substr(0, path.rfind('/')));
        testsupport::WriteFile(path, bytes);
        testsupport::SetMtime(path, mtime);
    }

    std::string SetFolder() const { return backup + "/" + kStamp; }
    std::string TypeFolder(const std::string& type = "DOC") const { return SetFolder() + "/" + type; }

    testsupport::ScopedTimeZone tz{"UTC"};
    testsupport::TempDir tmp;
    const std::string src = tmp / "src";
    const std::string backup = tmp / "backup";
    const std::string catalogue = tmp / "db.sqlite";
    testsupport::FixedClock clock;
    std::atomic<int> abort{0};
    int workers = -1;  // copy workers of the run; -1 as the machine gives
    const CCopyPipelineHooks* pipelineHooks = nullptr;
    CScriptedHost host;
};

}  // namespace runtest
