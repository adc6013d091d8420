/*
 * Gives each daemon test its own set of folders and starts the service or the daemon harness
 * inside them. The test process and the child meet only through files there: the catalogue in the
 * work folder, the registry hive below the config folder, and the backup folder named in
 * Support.ini. A test normally makes the source tree and schedule first, starts a child, waits for
 * it, and then compares the recorded copies with the files on disk.
 */
#include "tests/e2e/daemon/DaemonFixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"

namespace fs = std::filesystem;

TimeSeconds Now() {
    return static_cast<TimeSeconds>(std::time(nullptr));
}

std::string LocalText(TimeSeconds t, const char* format) {
    return FormatLocalTime(t, format);
}

void DaemonFixture::SetUp() {
    appDir = m_root / "app";
    workDir = m_root / "work";
    configDir = m_root / "config";
    runtimeDir = m_root / "runtime";
    homeDir = m_root / "home";
    sourceDir = m_root / "source";
    backupDir = m_root / "backup";
    for (const std::string& d : {appDir, workDir, configDir, runtimeDir, homeDir, sourceDir, backupDir})
        testsupport::MakeDirs(d);
    // The XDG rules want a runtime folder that only its owner can enter.
    chmod(runtimeDir.c_str(), 0700);

    const std::string built = testsupport::AppDir() + "/ArkelleService";
    ASSERT_TRUE(testsupport::Exists(built)) << "build ArkelleService first: " << built;
    fs::copy_file(built, appDir + "/ArkelleService");
    testsupport::WriteFile(appDir + "/Support.ini",
                           "[Support]\nBackupFolder=" + backupDir + "\nServiceSupport=*.dat;\n");
    // Holds no process yet. A test that starts a second one puts a new object here, since a used
    // one keeps its reaped flag, status and text.
    child = std::make_unique<CChildProcess>();
}

// Kills and reaps a child still running before the fixture's members are destroyed.
void DaemonFixture::TearDown() {
    child.reset();
}

void DaemonFixture::MakeSourceTree(int files) {
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "folder-%02d/document-%04d.dat", i % 10, i);
        const std::string path = sourceDir + "/" + name;
        testsupport::MakeDirs(path.substr(0, path.rfind('/')));
        testsupport::WriteFile(path, std::string(static_cast<std::size_t>(100 + 37 * i), 'a' + i % 26));
    }
    std::string error;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(workDir + "/db.sqlite", &error);
    ASSERT_TRUE(catalogue) << error;
    ASSERT_TRUE(catalogue->InsertSourceFolder(sourceDir)) << catalogue->LastError();
}

// Each call makes a new object on the same folder, which the child reaches through
// XDG_CONFIG_HOME, so a value a test writes here is meant for the child's eyes.
CRegistryHive DaemonFixture::Hive() const {
    return CRegistryHive(configDir + "/Quillarc/registry");
}

// The texts are stored as given, without a check, and a failed write ends only this function, not
// the test that called it.
void DaemonFixture::WriteSchedule(const std::string& kind, const std::string& time, const std::string& date) {
    CRegistryHive hive = Hive();
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTime", time));
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupDate", date));
    ASSERT_TRUE(hive.WriteRegString(kConfigKey, "BackupTimes", kind));
}

// This is the child's whole environment; nothing is inherited from the test process, so the user's
// own settings and runtime folder stay out of reach.
std::vector<std::string> DaemonFixture::ChildEnvironment() const {
    // No DBUS_SESSION_BUS_ADDRESS: the child finds no user manager unless a test gives it one.
    return {"HOME=" + homeDir, "XDG_CONFIG_HOME=" + configDir, "XDG_RUNTIME_DIR=" + runtimeDir,
            "TZ=UTC",          "PATH=/usr/bin:/bin",           "LC_ALL=C.UTF-8"};
}

bool DaemonFixture::StartService(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {appDir + "/ArkelleService"};
    argv.insert(argv.end(), args.begin(), args.end());
    return child->Start(argv, ChildEnvironment(), workDir);
}

bool DaemonFixture::StartDaemon(int schedulePollMs, int lockRetryMs) {
    const std::string harness = appDir + "/DaemonHarness";
    // Copied at the first start only, because copy_file throws when the target exists. It has to
    // sit in the app folder, beside Support.ini.
    if (!testsupport::Exists(harness)) fs::copy_file(DAEMON_HARNESS_PATH, harness);
    return child->Start({harness, std::to_string(schedulePollMs), std::to_string(lockRetryMs)},
                        ChildEnvironment(), workDir);
}

// Maps each copy to its source file. Paths are normalised so that "backup//x/./a" and "backup/x/a"
// are one key and match what a directory walk returns; two rows for one copy therefore collapse
// into one entry.
std::map<std::string, std::string> DaemonFixture::RecordedCopies() const {
    std::map<std::string, std::string> copies;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(workDir + "/db.sqlite");
    EXPECT_TRUE(catalogue);
    if (!catalogue) return copies;
    EXPECT_TRUE(catalogue->Query(CQueryFilter{}, [&](const CQueryRow& row) {
        copies[fs::path(row.backupPath).lexically_normal().string()] = row.filePath;
    })) << catalogue->LastError();
    return copies;
}

std::vector<std::string> DaemonFixture::FilesInBackupFolder() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(backupDir))
        if (entry.is_regular_file() && entry.path().filename() != kManifestFileName)
            files.push_back(entry.path().string());
    return files;
}

// Checks both directions: each row has a copy as large as its source, and each file in the backup
// folder has a row. Sizes are compared with the source as it is now, so a test must not change the
// source files before calling this.
void DaemonFixture::ExpectOnlyCompleteCopies() const {
    const std::map<std::string, std::string> copies = RecordedCopies();
    for (const auto& [backupPath, filePath] : copies) {
        std::error_code ec;
        ASSERT_TRUE(fs::exists(backupPath)) << backupPath;
        EXPECT_EQ(fs::file_size(backupPath, ec), fs::file_size(filePath, ec)) << backupPath;
    }
    for (const std::string& file : FilesInBackupFolder())
        EXPECT_TRUE(copies.count(file)) << "a file in the backup set has no row: " << file;
}
