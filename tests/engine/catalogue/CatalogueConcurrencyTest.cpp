#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "engine/catalogue/Catalogue.h"
#include "platform/Clock.h"
#include "tests/engine/catalogue/CatalogueTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace cataloguetest;

namespace {

// Failures seen by the worker threads, reported on the test's thread.
class CFailures {
public:
    void Add(const std::string& what) {
        std::lock_guard lock(m_mutex);
        m_list.push_back(what);
    }
    std::vector<std::string> List() {
        std::lock_guard lock(m_mutex);
        return m_list;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_list;
};

}  // namespace

// A run records copies on its own long connection while the windows open, read, delete and add
// on theirs, operation by operation. Neither may see a busy catalogue as an error.
TEST(CatalogueConcurrency, RunInsertsWhileWindowsReadDeleteAndAddFolders) {
    testsupport::TempDir dir;
    const std::string path = dir / "db.sqlite";
    ASSERT_NE(MustOpen(path), nullptr);

    constexpr int kCopies = 1500;
    CFailures failures;
    std::atomic<bool> runDone{false};
    std::atomic<int> inserted{0};

    std::thread run([&] {
        std::string error;
        auto catalogue = CCatalogue::Open(path, &error);
        if (!catalogue) return failures.Add("run open: " + error), runDone.store(true);
        for (int i = 0; i < kCopies; ++i) {
            const std::string stamp = "2008-06-02 09-37-" + std::to_string(10 + i % 50);
            if (!catalogue->InsertBackupRow(MakeRow("f" + std::to_string(i) + ".doc", "DOC", stamp)))
                failures.Add("insert: " + catalogue->LastError());
            else
                inserted.fetch_add(1);
        }
        runDone.store(true);
    });

    int deleted = 0;
    int rounds = 0;
    std::thread windows([&] {
        while (!runDone.load() || rounds < 20) {
            ++rounds;
            const std::string folder = "/src/" + std::to_string(rounds);
            std::string error;
            auto catalogue = CCatalogue::Open(path, &error);
            if (!catalogue) {
                failures.Add("window open: " + error);
                continue;
            }
            auto check = [&](bool ok, const char* what) {
                if (!ok) failures.Add(std::string(what) + ": " + catalogue->LastError());
            };
            check(catalogue->ReadBackupDates([](const std::string&) {}), "dates");
            std::vector<std::int64_t> ids;
            check(catalogue->Query({}, [&](const CQueryRow& row) { ids.push_back(row.id); }), "query");
            for (auto id : ids) {
                if (id % 3 != 0) continue;
                check(catalogue->DeleteRow(id), "delete");
                ++deleted;
            }
            const auto exists = catalogue->SourceFolderExists(folder);
            check(exists.has_value(), "folder look-up");
            if (exists == std::optional<bool>(false))
                check(catalogue->InsertSourceFolder(folder), "folder insert");
            check(catalogue->ReadSourceFolders([](const std::string&) {}), "folder read");
            check(catalogue->DeleteSourceFolder(folder), "folder delete");
        }
    });
    run.join();
    windows.join();

    EXPECT_EQ(failures.List(), std::vector<std::string>{});
    auto catalogue = MustOpen(path);
    ASSERT_NE(catalogue, nullptr);
    // Rows the windows saw were deleted once each; whatever they had not yet seen is still there.
    std::vector<std::int64_t> left;
    catalogue->Query({}, [&](const CQueryRow& row) { left.push_back(row.id); });
    int leftDeletable = 0;
    for (auto id : left) leftDeletable += id % 3 == 0;
    EXPECT_EQ(static_cast<int>(left.size()) + deleted, kCopies);
    EXPECT_EQ(inserted.load(), kCopies);
    EXPECT_LE(leftDeletable, kCopies / 3 - deleted);
    EXPECT_TRUE(ReadAll(*catalogue, &CCatalogue::ReadSourceFolders).empty());
}

// Several operations finding the catalogue missing at once all end up on one and the same file.
TEST(CatalogueConcurrency, SimultaneousFirstOpensShareOneNewCatalogue) {
    testsupport::TempDir dir;
    const std::string path = dir / "db.sqlite";
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    CFailures failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::string error;
            auto catalogue = CCatalogue::Open(path, &error);
            if (!catalogue) return failures.Add("open: " + error);
            if (!catalogue->InsertSourceFolder("/src/" + std::to_string(t)))
                failures.Add("insert: " + catalogue->LastError());
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.List(), std::vector<std::string>{});

    auto catalogue = MustOpen(path);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(ReadAll(*catalogue, &CCatalogue::ReadSourceFolders).size(), static_cast<std::size_t>(kThreads));
    catalogue.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "db.sqlite");
}

namespace {

// A clock whose sleeps pass no real time; after `endAfterMs` of sleeping in one wait it ends the
// other connection's write, as a window's short write would end.
class CWriterEndingClock final : public IClock {
public:
    CWriterEndingClock(sqlite3* writer, std::uint32_t endAfterMs)
        : m_writer(writer), m_endAfterMs(endAfterMs) {}
    TimeSeconds Now() const override { return 0; }
    std::uint32_t TickCount() const override { return 0; }
    void Sleep(std::uint32_t milliseconds) override {
        m_slept += milliseconds;
        m_sleptInWait += milliseconds;
        if (m_endAfterMs > 0 && m_sleptInWait >= m_endAfterMs) {
            sqlite3_exec(m_writer, "COMMIT", nullptr, nullptr, nullptr);
            m_sleptInWait = 0;
        }
    }
    void Hold() {
        sqlite3_exec(m_writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        m_sleptInWait = 0;
    }
    std::uint32_t Slept() const { return m_slept; }

private:
    sqlite3* m_writer;
    std::uint32_t m_endAfterMs;
    std::uint32_t m_slept = 0;
    std::uint32_t m_sleptInWait = 0;
};

}  // namespace

// A run's connection waits out other writers; only the waits that end in giving up are counted
// against its budget, so many short writes of a window never make a long run give up its rows,
// while a writer that never ends costs the run its budget once and then nothing.
TEST(CatalogueConcurrency, OnlyWaitsThatEndInGivingUpSpendTheBusyBudget) {
    struct Case {
        const char* name;
        std::uint32_t writerEndsAfterMs;  // 0: the writer holds on for good
        int inserted;
        std::uint32_t maxSlept;
    };
    constexpr int kRows = 10;
    constexpr std::uint32_t kBudgetMs = 100;
    for (const Case& c : {Case{"short writes", 60, kRows, kRows * 60 + kRows * 100},
                          Case{"a writer that holds on", 0, 0, kBudgetMs}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir / "db.sqlite";
        std::unique_ptr<CCatalogue> catalogue = MustOpen(path);
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
        CWriterEndingClock clock(writer, c.writerEndsAfterMs);
        catalogue->SetBusyBudget(&clock, kBudgetMs);

        int inserted = 0;
        for (int i = 0; i < kRows; ++i) {
            clock.Hold();
            inserted += catalogue->InsertBackupRow(MakeRow("f" + std::to_string(i) + ".doc", "DOC", "stamp"));
        }
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(writer);

        EXPECT_EQ(inserted, c.inserted);
        EXPECT_LE(clock.Slept(), c.maxSlept);
        if (c.writerEndsAfterMs > 0) {
            EXPECT_GT(clock.Slept(), kBudgetMs);
        }
    }
}
