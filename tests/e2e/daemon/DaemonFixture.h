#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "settings/Registry.h"
#include "tests/e2e/daemon/ChildProcess.h"
#include "tests/support/TestSupport.h"

// A private world for one ArkelleService: an app folder holding a copy of the built executable and
// its Support.ini, a working folder with the catalogue, and XDG folders of its own, so the hive and
// the lock file are the test's. The child is killed in TearDown if it is still running.
class DaemonFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Files "<source>/folder-NN/document-NNNN.dat" of distinct sizes, listed in the catalogue's
    // TablePath, and Support.ini backing "*.dat;" up into backupDir.
    void MakeSourceTree(int files);

    void WriteSchedule(const std::string& kind, const std::string& time, const std::string& date);
    CRegistryHive Hive() const;

    std::vector<std::string> ChildEnvironment() const;
    // Starts ArkelleService from the app folder with `args`, in the working folder.
    bool StartService(const std::vector<std::string>& args = {});
    // Starts the scheduler daemon from the app folder with short periods of its own (the same daemon
    // ArkelleService runs, built into a harness that takes the periods on its command line).
    bool StartDaemon(int schedulePollMs = 50, int lockRetryMs = 50);

    std::string LockPath() const { return runtimeDir + "/Arkelle.lock"; }

    // Recorded copies: BackupPath -> FilePath.
    std::map<std::string, std::string> RecordedCopies() const;
    // Every regular file under the backup folder.
    std::vector<std::string> FilesInBackupFolder() const;
    // Checks every recorded copy exists with its source's size, and that the backup folder holds
    // nothing but recorded copies.
    void ExpectOnlyCompleteCopies() const;

    testsupport::ScopedTimeZone m_zone{"UTC"};
    testsupport::TempDir m_root;
    std::string appDir, workDir, configDir, runtimeDir, homeDir, sourceDir, backupDir;
    std::unique_ptr<CChildProcess> child;
};

// The wall clock, whole seconds.
TimeSeconds Now();
std::string LocalText(TimeSeconds t, const char* format);
