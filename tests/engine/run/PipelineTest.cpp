#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/run/CopyPipeline.h"
#include "tests/engine/run/RunFixture.h"

namespace runtest {
namespace {

// What a user can see of one run: the log, the rows (paths relative to the backup folder) and
// every file of the set folder with its contents.
struct CRunView {
    std::vector<std::string> log;
    std::vector<std::string> rows;
    std::map<std::string, std::size_t> files;  // contents by hash, so a failure prints short
    bool operator==(const CRunView&) const = default;
};

class PipelineTest : public RunFixture {
protected:
    // One run into a fresh backup folder and catalogue, with `copyWorkers` workers.
    CRunView RunWith(int copyWorkers, const std::string& backupFolder) {
        testsupport::MakeDirs(backupFolder);
        const std::string db = tmp / ("db" + std::to_string(++m_runs) + ".sqlite");
        host.Reset(backupFolder, host.rows, host.entries);
        EXPECT_TRUE(TakeRunLock());
        CBackupRunOptions options;
        options.cataloguePath = db;
        options.clock = &clock;
        options.copyWorkers = copyWorkers;
        // A small window, so the staging wraps around it many times.
        options.copyWindow = 8;
        BackupThreadProc(host, options);

        CRunView view;
        for (const std::string& line : host.Log()) view.log.push_back(Relative(line, backupFolder));
        for (const CBackupRow& row : ReadBackupRows(db)) {
            view.rows.push_back(row.fileName + "|" + row.backupName + "|" + row.fileType + "|" +
                                row.filePath + "|" + Relative(row.backupPath, backupFolder) + "|" +
                                row.backupDate + "|" + row.fileDate);
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(backupFolder)) {
            if (entry.is_regular_file() && entry.path().filename() != kManifestFileName)
                view.files[Relative(entry.path(), backupFolder)] = Hash(testsupport::ReadFile(entry.path()));
        }
        return view;
    }

    static std::size_t Hash(const std::string& bytes) { return std::hash<std::string>{}(bytes); }

    static std::string Relative(const std::string& text, const std::string& folder) {
        return text.starts_with(folder) ? "<backup>" + text.substr(folder.size()) : text;
    }

    int m_runs = 0;

    // Distinct contents per file, so a copy under the wrong name shows.
    static std::string Contents(std::mt19937& random, std::size_t size, int id) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return std::to_string(id) + ":" + bytes;
    }
};

// Many files of random sizes (some empty, some large enough for early write-out), names that
// clash across folders, a name already taken: the workers change nothing anyone can see.
TEST_F(PipelineTest, ManyFilesComeOutAsFromOneThread) {
    std::mt19937 random(20240611);
    std::size_t files = 0;
    const std::vector<std::size_t> sizes = {0, 1, 700, 4096, 65537, 300000, 1300000};
    for (int i = 0; i < 300; ++i) {
        const std::string folder = src + "/d" + std::to_string(i % 7) + (i % 3 == 0 ? "/deep" : "");
        // Every fifth name is shared by several folders, so it takes numbers.
        const std::string name =
            (i % 5 == 0 ? "same" + std::to_string(i % 4) : "f" + std::to_string(i)) + ".doc";
        if (testsupport::Exists(folder + "/" + name)) continue;
        Put(folder + "/" + name, Contents(random, sizes[random() % sizes.size()], i), 1200000000 + i);
        ++files;
    }
    host.entries = {{"Word (*.doc)", true}, {"Again (*.doc)", true}};

    const CRunView single = RunWith(0, tmp / "one");
    const CRunView pipelined = RunWith(4, tmp / "four");

    // Two entries with one pattern: every file is copied twice, the second time numbered.
    ASSERT_EQ(single.rows.size(), 2 * files);
    EXPECT_EQ(pipelined.log, single.log);
    EXPECT_EQ(pipelined.rows, single.rows);
    EXPECT_EQ(pipelined.files, single.files);
}

// The same name from many folders: name, name1, name2... in record order, each holding the file
// its row names, however the workers happened to finish.
TEST_F(PipelineTest, ClashNumbersFollowRecordOrderAcrossWorkers) {
    std::mt19937 random(7);
    host.rows.clear();
    for (int i = 0; i < 40; ++i) {
        const std::string folder = tmp / ("src" + std::to_string(i));
        // Large and small alternate, so later files finish staging before earlier ones.
        Put(folder + "/report.doc", Contents(random, i % 2 == 0 ? 400000 : 10, i));
        host.rows.push_back(folder);
    }
    workers = 4;

    const CBackupRunSummary summary = Run();

    EXPECT_TRUE(summary.Complete());
    const std::vector<CBackupRow> rows = Rows();
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].filePath, tmp / ("src" + std::to_string(k)) + "/report.doc");
        const std::string expected = "report.doc" + (k == 0 ? std::string() : std::to_string(k));
        EXPECT_EQ(rows[k].backupName, expected);
        EXPECT_EQ(testsupport::ReadFile(TypeFolder() + "/" + expected),
                  testsupport::ReadFile(rows[k].filePath));
    }
}

// A disk that fills during the run: the copies that do not fit fail with their line, none is left
// half written, and the outcome is file for file the one a single thread gets, although several
// copies were staged side by side.
TEST_F(PipelineTest, FullDiskFailsTheSameCopiesAsOneThread) {
    std::mt19937 random(99);
    for (int i = 0; i < 30; ++i) {
        const std::size_t size = i % 3 == 0 ? 150000 : 20000 + 1000 * static_cast<std::size_t>(i);
        Put(src + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".doc",
            Contents(random, size, i));
    }

    std::vector<CRunView> views;
    for (int copyWorkers : {0, 4}) {
        testsupport::TmpfsMount disk("1m");
        if (!disk.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        views.push_back(RunWith(copyWorkers, disk.path() + "/backup"));
        const CRunView& view = views.back();
        const auto failed = std::count_if(view.log.begin(), view.log.end(),
                                          [](const std::string& l) { return l.ends_with(kFailed); });
        EXPECT_EQ(failed, 0);
        // The copying ends at the first copy that does not fit, with one line for the files left.
        const std::string full =
            "Backup folder is full: " + std::to_string(30 - view.rows.size()) + " files not copied";
        EXPECT_EQ(std::count(view.log.begin(), view.log.end(), full), 1);
        EXPECT_GT(view.rows.size(), 0u);
        EXPECT_EQ(view.log.back(), kComplete);
        // Every file in the set is a complete copy with its row; no hidden temporary stays.
        EXPECT_EQ(view.files.size(), view.rows.size());
        for (const std::string& row : view.rows) {
            // FileName|BackupName|FileType|FilePath|BackupPath|...
            std::vector<std::string> cells;
            for (std::size_t from = 0, bar; from <= row.size(); from = bar + 1) {
                bar = std::min(row.find('|', from), row.size());
                cells.push_back(row.substr(from, bar - from));
            }
            ASSERT_GE(cells.size(), 5u);
            const auto copy = view.files.find(cells[4]);
            ASSERT_NE(copy, view.files.end()) << cells[4];
            EXPECT_EQ(copy->second, Hash(testsupport::ReadFile(cells[3]))) << cells[4];
        }
        for (const auto& entry : view.files)
            EXPECT_EQ(entry.first.find("/."), std::string::npos) << entry.first;
    }
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1].log, views[0].log);
    EXPECT_EQ(views[1].rows, views[0].rows);
    EXPECT_EQ(views[1].files, views[0].files);
}

// Named signals between a test and the pipeline's threads.
class CSignals {
public:
    void Raise(const std::string& name) {
        {
            std::lock_guard lock(m_mutex);
            m_raised.insert(name);
        }
        m_changed.notify_all();
    }
    // Whether `name` was raised within `limit`.
    bool WaitFor(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_raised.count(name) > 0; });
    }
    // True only for the first caller with this name.
    bool First(const std::string& name) {
        std::lock_guard lock(m_mutex);
        return m_firsts.insert(name).second;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_raised;
    std::set<std::string> m_firsts;
};

// A copy staged for a batch that was cut short holds its space and its temporary name until it is
// discarded. A retry of a copy alone (after the disk was full) and the end of a pair must come
// after that, not while a worker is still discarding: else the retry finds the disk full again, and
// after the end the copy's folder is closed and its hidden name stays behind.
TEST(PipelineCutShortTest, RetryAndEndWaitForEveryDiscardedCopy) {
    struct Case {
        const char* name;
        bool retry;  // Restage the first record; else Finish the pair
    };
    for (const Case& c : {Case{"retry alone on a full disk", true}, Case{"end of the pair", false}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        testsupport::TmpfsMount disk("4m");
        if (c.retry && !disk.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        const std::string target = c.retry ? disk.path() : tmp / "target";
        testsupport::MakeDirs(target);
        // The second copy is as large as the first, the third small: on a full disk the first fits
        // again only once the second is gone.
        CFileRecordArray records;
        const std::size_t sizes[] = {512 * 1024, 512 * 1024, 4096};
        for (std::size_t i = 0; i < 3; ++i) {
            CFileRecord record;
            record.m_strPath = tmp / ("r" + std::to_string(i) + ".doc");
            record.m_nSize = sizes[i];
            testsupport::WriteFile(record.m_strPath, std::string(sizes[i], char('a' + i)));
            records.AddSorted(record, 0);
        }

        // The second and third records are held once staged until let go one by one, and the
        // second's discard until the test has seen what the retry or the end does meanwhile.
        CSignals signals;
        CCopyPipelineHooks hooks;
        hooks.afterStage = [&](std::size_t index, CStagedResult&) {
            const std::string name = std::to_string(index);
            if (index == 0 || !signals.First("stage " + name)) return;
            signals.Raise("staged " + name);
            signals.WaitFor("go " + name);
        };
        hooks.beforeDiscard = [&](std::size_t index) {
            if (index != 1 || !signals.First("discard")) return;
            signals.Raise("discarding 1");
            signals.WaitFor("discard 1");
        };
        std::atomic<bool> armed{false};  // Start cuts the last batch short too
        hooks.batchCutShort = [&] {
            if (armed) signals.Raise("cut short");
        };
        hooks.allowUnnamed = false;  // hidden names, which show when left behind

        // The folder outlives the pipeline, whose end closes the copies it named there.
        const CTargetFolder folder(target);
        CCopyPipeline pipeline(2, 8, hooks);
        ASSERT_EQ(pipeline.WorkerCount(), 2u);
        pipeline.Start(records, folder);
        ASSERT_TRUE(pipeline.Take(0).result.ok());
        ASSERT_TRUE(signals.WaitFor("staged 1"));
        ASSERT_TRUE(signals.WaitFor("staged 2"));
        if (c.retry) disk.Fill("filler");

        CopyResult retried;
        std::set<std::string> namesAtReturn;
        armed = true;
        std::thread caller([&] {
            if (c.retry) {
                retried = pipeline.Restage(0).result;
            } else {
                pipeline.Finish();
            }
            namesAtReturn = testsupport::FolderNames(target);
            signals.Raise("returned");
        });
        ASSERT_TRUE(signals.WaitFor("cut short"));
        signals.Raise("go 1");
        ASSERT_TRUE(signals.WaitFor("discarding 1"));
        signals.Raise("go 2");
        // Long enough for a call that does not wait for the discard to come back.
        signals.WaitFor("returned", std::chrono::milliseconds(500));
        signals.Raise("discard 1");
        caller.join();
        pipeline.Finish();

        if (c.retry) {
            EXPECT_TRUE(retried.ok()) << retried.error;
        } else {
            // (After a retry the workers go on staging at once, so only the end is quiet.)
            for (const std::string& name : namesAtReturn) EXPECT_NE(name.front(), '.') << name;
        }
        EXPECT_TRUE(testsupport::FolderNames(target).size() <= (c.retry ? 1u : 0u));
    }
}

// Workers claim small records in runs, but a large copy is claimed alone: while one worker is busy
// with it, the small files after it are staged by another, ready when their turn comes.
TEST(PipelineClaimTest, ALargeCopyDoesNotHoldBackTheSmallOnesAfterIt) {
    testsupport::TempDir tmp;
    const std::string target = tmp / "target";
    testsupport::MakeDirs(target);
    CFileRecordArray records;
    for (std::size_t i = 0; i < 6; ++i) {
        CFileRecord record;
        record.m_strPath = tmp / ("r" + std::to_string(i) + ".doc");
        record.m_nSize = i == 0 ? 512 * 1024 : 100;
        testsupport::WriteFile(record.m_strPath, std::string(record.m_nSize, char('a' + i)));
        records.AddSorted(record, 0);
    }
    CSignals signals;
    CCopyPipelineHooks hooks;
    hooks.afterStage = [&](std::size_t index, CStagedResult&) {
        signals.Raise("staged " + std::to_string(index));
        if (index == 0) signals.WaitFor("go 0");
    };
    // The folder outlives the pipeline, whose end closes the copies it named there.
    const CTargetFolder folder(target);
    CCopyPipeline pipeline(2, 8, hooks);
    ASSERT_EQ(pipeline.WorkerCount(), 2u);
    pipeline.Start(records, folder);
    ASSERT_TRUE(signals.WaitFor("staged 0"));
    // Bounded only so that a claim that took the small file along with the large one fails
    // instead of hanging.
    const bool stagedBeside = signals.WaitFor("staged 1", std::chrono::seconds(20));
    signals.Raise("go 0");
    EXPECT_TRUE(stagedBeside);
    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        CStagedResult staged = pipeline.Take(i);
        ASSERT_TRUE(staged.result.ok()) << i;
        ASSERT_TRUE(staged.copy.LinkAs("c" + std::to_string(i)).ok()) << i;
        EXPECT_EQ(testsupport::ReadFile(target + "/c" + std::to_string(i)),
                  testsupport::ReadFile(records[i].m_strPath))
            << i;
    }
    pipeline.Finish();
}

}  // namespace
}  // namespace runtest
