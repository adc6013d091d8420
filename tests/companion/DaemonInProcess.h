#pragma once

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "companion/Daemon.h"
#include "engine/catalogue/Catalogue.h"
#include "service/BackupRunStamp.h"
#include "settings/Registry.h"
#include "settings/Schedule.h"
#include "tests/support/TestSupport.h"

namespace companiontest {

// Bounds that keep a broken daemon from hanging the suite; they say nothing about speed.
inline constexpr int kWaitMs = 20000;

// The wall clock moved by a fixed number of seconds. A clock a second behind stands for one that reads
// a coarse time source, which can still show the second before a deadline the timer has reached.
class OffsetClock final : public IClock {
public:
    explicit OffsetClock(TimeSeconds offset = 0) : m_offset(offset) {}
    TimeSeconds Now() const override { return static_cast<TimeSeconds>(std::time(nullptr)) + m_offset; }
    std::uint32_t TickCount() const override { return m_real.TickCount(); }
    void Sleep(std::uint32_t milliseconds) override { m_real.Sleep(milliseconds); }

private:
    TimeSeconds m_offset;
    CSystemClock m_real;
};

// One daemon on a thread of the test, in folders of its own, with short periods; its own lines are
// collected, and it is stopped through its stop descriptor.
class DaemonInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_context.appDir = m_dir / "app/";
        m_context.workDir = m_dir / "work/";
        m_context.hiveRoot = m_dir / "hive";
        m_context.clock = &m_clock;
        testsupport::MakeDirs(m_context.appDir);
        testsupport::MakeDirs(m_context.workDir);
        testsupport::MakeDirs(m_dir / "source");
        testsupport::MakeDirs(m_dir / "backup");
        testsupport::WriteFile(m_context.appDir + "Support.ini",
                               "[Support]\nBackupFolder=" + (m_dir / "backup") + "\nServiceSupport=*.dat;\n");
        for (const char* name : {"a.dat", "b.dat"}) testsupport::WriteFile(m_dir / "source/" + name, name);
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.workDir + kCatalogueFileName);
        ASSERT_TRUE(catalogue);
        ASSERT_TRUE(catalogue->InsertSourceFolder(m_dir / "source"));

        // A run yesterday: a daemon that starts only after a test's slot finds it missed and runs it.
        ASSERT_TRUE(RecordBackupRun(Hive(), m_clock.Now() - 86400));

        m_options.schedulePollMs = 50;
        m_options.lockRetryMs = 50;
        m_options.lockFilePath = m_dir / "Arkelle.lock";
        // Never the desktop of whoever runs the tests.
        m_options.notificationBus = "unix:path=" + (m_dir / "no-bus");
        m_options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }

    void TearDown() override { Stop(); }

    CRegistryHive Hive() const { return CRegistryHive(m_context.hiveRoot); }

    // A daily schedule whose slot is `secondsAhead` from now on the daemon's clock.
    TimeSeconds ScheduleDailyIn(int secondsAhead) {
        const TimeSeconds slot = m_clock.Now() + secondsAhead;
        WriteDaily(FormatLocalTime(slot, "%H:%M:%S"), FormatLocalTime(slot, "%Y-%m-%d"));
        return slot;
    }
    void WriteDaily(const std::string& time, const std::string& date) {
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupTime", time));
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupDate", date));
        ASSERT_TRUE(Hive().WriteRegString(kConfigKey, "BackupTimes", "1"));
    }

    void Start() {
        m_stopFd = eventfd(0, EFD_CLOEXEC);
        m_options.stopFd = m_stopFd;
        m_thread = std::thread([this] { m_exit = RunDaemon(m_context, m_options); });
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        const std::uint64_t one = 1;
        EXPECT_EQ(write(m_stopFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        m_thread.join();
        close(m_stopFd);
        EXPECT_EQ(m_exit, 0);
    }

    // The first line from the `from`-th on that contains `needle`, and its index.
    std::optional<std::size_t> WaitForLine(const std::string& needle, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<std::size_t> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i)
                if (m_lines[i].find(needle) != std::string::npos) {
                    found = i;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::string Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
    std::size_t RecordedRows() {
        std::size_t rows = 0;
        std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.workDir + kCatalogueFileName);
        EXPECT_TRUE(catalogue && catalogue->Query(CQueryFilter{}, [&](const CQueryRow&) { ++rows; }));
        return rows;
    }
    std::string NextLine(TimeSeconds slot) { return NextBackupLine(slot); }

    testsupport::ScopedTimeZone m_zone{"UTC"};
    testsupport::TempDir m_dir;
    OffsetClock m_clock;
    CCompanionContext m_context;
    CDaemonOptions m_options;
    int m_stopFd = -1;
    int m_exit = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

}  // namespace companiontest
