#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "engine/Catalogue.h"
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
