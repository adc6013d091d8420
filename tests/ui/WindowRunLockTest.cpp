// The window's run holds the user's lock file from the service's stop to its restart, as the
// service's own runs do: a headless run or rebuild started meanwhile (the built ArkelleService, as a
// real process) refuses and touches nothing, and a window run that cannot take the lock does not run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/run/CopyPipeline.h"
#include "engine/run/RunLock.h"
#include "service/BackupRunStamp.h"
#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "settings/Registry.h"
#include "tests/e2e/daemon/ChildProcess.h"
#include "tests/support/FakeServiceManager.h"
#include "tests/support/Gate.h"
#include "tests/ui/OffscreenApp.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/CBackupDlg.h"
#include "ui/NameText.h"

namespace {

using testsupport::FolderNames;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr int kExitMs = 30000;

class WindowRunLock : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        ReleaseRunLock();
        fx.context.prompts = &fx.prompts;
        fx.context.installService = nullptr;
        MakeDirs(backup);
        MakeDirs(src);
        MakeDirs(runtime);
        chmod(runtime.c_str(), 0700);
        for (int i = 0; i < 5; ++i)
            WriteFile(src + "/a" + std::to_string(i) + ".doc", "one " + std::to_string(i));
        // The companion reads Support.ini beside its executable, as the window does.
        const std::string built = testsupport::AppDir() + "/ArkelleService";
        ASSERT_TRUE(testsupport::Exists(built)) << "build ArkelleService first: " << built;
        std::filesystem::copy_file(built, fx.context.appFolder + "ArkelleService");
        fx.WriteSupportIni({{"ServiceInstalled", "1"},
                            {"BackupFolder", backup},
                            {"Support1", "Word(*.doc)"},
                            {"ServiceSupport", "*.doc;"}});
        {
            const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
            ASSERT_TRUE(catalogue);
            ASSERT_TRUE(catalogue->InsertSourceFolder(src));
        }
        dialog.SetServiceControl([this](LineSink log, LineSink message) {
            CServiceControlContext service;
            service.manager = &manager;
            service.lockFilePath = LockPath();
            service.clock = &fx.clock;
            service.hiveRoot = fx.context.hiveRoot;
            service.executableDirectory = fx.context.appFolder;
            service.addLogLine = std::move(log);
            service.showMessage = std::move(message);
            return std::make_unique<CServiceController>(std::move(service));
        });
        dialog.Start(fx.context);
        dialog.findChild<QTreeWidget*>(QStringLiteral("typeTree"))
            ->topLevelItem(0)
            ->setCheckState(0, Qt::Checked);
    }
    void TearDown() override {
        gate.Open();
        WaitForRunEnd();
        ReleaseRunLock();
    }

    std::string LockPath() const { return runtime + "/Arkelle.lock"; }

    void HoldTheFirstCopy() {
        hooks.afterStage = [this](std::size_t index, CStagedResult&) {
            if (index == 0) gate.Wait();
        };
        CBackupRunOptions options;
        options.pipelineHooks = &hooks;
        dialog.SetRunOptions(options);
    }
    void BackupNow() { dialog.findChild<QPushButton*>(QStringLiteral("backupNowButton"))->click(); }
    void WaitForGate() {
        for (int i = 0; i < 6000 && !gate.Reached(); ++i) QTest::qWait(5);
        ASSERT_TRUE(gate.Reached());
    }
    void WaitForRunEnd() {
        for (int i = 0; i < 6000 && dialog.RunUnderWay(); ++i) QTest::qWait(10);
        ASSERT_FALSE(dialog.RunUnderWay());
    }

    // ArkelleService from the app folder, in the working folder, with the lock's folder for its own.
    std::pair<int, std::string> Companion(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {fx.context.appFolder + "ArkelleService"};
        argv.insert(argv.end(), args.begin(), args.end());
        CChildProcess child;
        EXPECT_TRUE(child.Start(argv,
                                {"HOME=" + fx.dir / "home", "XDG_CONFIG_HOME=" + fx.dir / "config",
                                 "XDG_RUNTIME_DIR=" + runtime, "TZ=UTC", "PATH=/usr/bin:/bin"},
                                fx.context.workingFolder));
        const int status = child.WaitExit(kExitMs).value_or(-1);
        return {status, child.Output()};
    }

    std::size_t RowCount() {
        std::size_t rows = 0;
        const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
        EXPECT_TRUE(catalogue->Query(CQueryFilter{}, [&](const CQueryRow&) { ++rows; }));
        return rows;
    }
    // The runs the catalogue notes as its own.
    std::size_t RunCount() {
        std::size_t runs = 0;
        const auto catalogue = CCatalogue::Open(fx.context.CataloguePath());
        EXPECT_TRUE(catalogue->ReadRunStamps(ERunOrigin::Run, [&](const std::string&) { ++runs; }));
        return runs;
    }
    // The log list's lines, oldest first.
    std::vector<std::string> Log() {
        auto* log = dialog.findChild<QTreeView*>(QStringLiteral("logList"));
        std::vector<std::string> lines;
        for (int row = log->model()->rowCount() - 1; row >= 0; --row)
            lines.push_back(NameOfText(log->model()->index(row, 0).data().toString()));
        return lines;
    }
    bool Logged(const std::string& line) {
        const std::vector<std::string> lines = Log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    testsupport::UiLogicFixture fx;
    std::string backup = fx.dir / "backup";
    std::string src = fx.dir / "src";
    std::string runtime = fx.dir / "run";
    testsupport::FakeServiceManager manager;
    CCopyPipelineHooks hooks;
    testsupport::CGate gate;
    CBackupDlg dialog;
};

// Started beside the window's run, a headless run and a rebuild used to record the run's copies a
// second time and append an end line into its live manifest.
TEST_F(WindowRunLock, HeadlessRunAndRebuildRefuseWhileTheWindowsRunHoldsTheLock) {
    HoldTheFirstCopy();
    BackupNow();
    WaitForGate();
    const std::set<std::string> sets = FolderNames(backup);
    ASSERT_EQ(sets.size(), 1u);
    const std::string manifest = backup + "/" + *sets.begin() + "/" + kManifestFileName;
    const std::string manifestBefore = ReadFile(manifest);
    const std::size_t rowsBefore = RowCount();

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"-backup-now"}, "another backup run holds " + LockPath()},
        {{"-rebuild-catalogue", backup}, "a backup run holds " + LockPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto [status, output] = Companion(c.args);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(RowCount(), rowsBefore);
        EXPECT_EQ(ReadFile(manifest), manifestBefore);
    }
    const auto [status, output] = Companion({"-status"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("Lock: held by process " + std::to_string(getpid()) + " "), std::string::npos)
        << output;

    gate.Open();
    WaitForRunEnd();
    EXPECT_EQ(Log().back(), "Backup Complete");
    EXPECT_TRUE(ReadLastBackupRun(CRegistryHive(fx.context.hiveRoot)));
    EXPECT_EQ(RowCount(), 5u);
    EXPECT_EQ(FolderNames(backup).size(), 1u);
    // Given back at the run's end, and the file is still there for the next run.
    CLockFile after(LockPath());
    EXPECT_TRUE(after.TryAcquire());
    after.Release();
    EXPECT_EQ(Companion({"-rebuild-catalogue", backup}).first, 0);
}

// A window run that cannot keep other runs out does not run: nothing is copied or recovered, the
// log says why, and the service it stopped is started again.
TEST_F(WindowRunLock, ARunThatCannotTakeTheLockDoesNotRun) {
    struct Case {
        const char* name;
        bool folderAtLockPath;  // else another process holds the lock past the run's whole wait
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a folder at the lock's path", true, UnusableLockLine(LockPath(), "a folder stands at its path")},
        {"another run holds it", false, kLockStillHeldLogLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLockFile other(LockPath());
        if (c.folderAtLockPath)
            MakeDirs(LockPath());
        else
            ASSERT_TRUE(other.TryAcquire());
        const std::size_t startsBefore = manager.CountOf("Start");
        BackupNow();
        WaitForRunEnd();
        EXPECT_TRUE(Logged(c.reason)) << c.reason;
        EXPECT_TRUE(Logged("Backup not started: the lock file that keeps other runs out could not be taken"));
        EXPECT_FALSE(Logged("Database connected"));
        EXPECT_FALSE(Logged("Backup Complete"));
        EXPECT_TRUE(FolderNames(backup).empty());
        EXPECT_EQ(RowCount(), 0u);
        EXPECT_EQ(RunCount(), 0u);
        EXPECT_EQ(manager.CountOf("Start"), startsBefore + 1);
        // Nothing was backed up: a slot passed meanwhile is still the service's to make up.
        EXPECT_FALSE(ReadLastBackupRun(CRegistryHive(fx.context.hiveRoot)));
        EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("installServiceButton"))->isEnabled());
        EXPECT_FALSE(IsRunLockHeld());
        other.Release();
        if (c.folderAtLockPath) std::filesystem::remove(LockPath());
    }
}

}  // namespace
