// Many unchanged files: the lines of links go ahead of them in batches, their earlier copies checked
// when they are opened ahead. A copy found bad among them is copied from its source, its line the one
// that counts, and the next run links every file again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "engine/run/RunProgress.h"
#include "tests/engine/run/LinkFixture.h"

using namespace runtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr int kFiles = 600;  // more than one batch of links

std::string NameOf(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.doc", i);
    return name;
}

class LinkBatchTest : public LinkFixture {
protected:
    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) Put(src + "/" + NameOf(i), "bytes of " + NameOf(i));
        LetTimesSettle();
        ASSERT_EQ(RunNumber(0).copied, kFiles);
    }

    // The lines of set `n` by backup name; the last line of a name counts.
    std::map<std::string, CManifestEntry> LinesByName(int n) const {
        std::map<std::string, CManifestEntry> byName;
        for (const CManifestEntry& e : Lines(n)) byName.insert_or_assign(e.row.backupName, e);
        return byName;
    }
};

struct CTamper {
    const char* what;
    std::function<void(const std::string& copy, const std::string& source)> apply;
};

TEST_F(LinkBatchTest, CopiesBadEarlierCopiesAmongLinkedOnesAndLinksAllNextTime) {
    const CTamper tampers[] = {
        {"grown", [](const std::string& copy, const std::string&) { WriteFile(copy, ReadFile(copy) + "+"); }},
        {"a link to its source",
         [](const std::string& copy, const std::string& source) {
             ASSERT_EQ(::unlink(copy.c_str()), 0);
             ASSERT_EQ(::symlink(source.c_str(), copy.c_str()), 0);
         }},
        {"another file of the same size",
         [](const std::string& copy, const std::string&) {
             const std::string bytes = ReadFile(copy);
             ASSERT_EQ(::unlink(copy.c_str()), 0);
             WriteFile(copy, std::string(bytes.size(), 'x'));
         }},
    };
    // Spread over the batches, none of them first.
    const int tampered[] = {7, 300, 599};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(tampers[k].what);
        tampers[k].apply(CopyIn(0, NameOf(tampered[k])), src + "/" + NameOf(tampered[k]));
    }

    const CBackupRunSummary second = RunNumber(1);
    EXPECT_EQ(second.copied, kFiles);
    EXPECT_EQ(second.linked, kFiles - 3);
    EXPECT_TRUE(second.Complete());
    std::map<std::string, CManifestEntry> lines = LinesByName(1);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = NameOf(i);
        const bool bad = i == tampered[0] || i == tampered[1] || i == tampered[2];
        SCOPED_TRACE(name);
        const struct stat made = StatOf(CopyIn(1, name));
        ASSERT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(ReadFile(CopyIn(1, name)), "bytes of " + name);
        if (bad) {
            EXPECT_EQ(made.st_nlink, 1u) << "a copy of its own";
        } else {
            EXPECT_EQ(made.st_ino, StatOf(CopyIn(0, name)).st_ino);
        }
        const CManifestEntry& line = lines.at(name);
        EXPECT_EQ(line.row.filePath, src + "/" + name);
        EXPECT_EQ(line.size, ("bytes of " + name).size());
        ASSERT_TRUE(line.hasIdentity);
        EXPECT_EQ(line.identity.copyInode, static_cast<std::uint64_t>(made.st_ino));
    }
    EXPECT_EQ(Rows().size(), static_cast<std::size_t>(2 * kFiles));

    // Every line of the second set vouches for its file: the third run links them all.
    LetTimesSettle();
    const CBackupRunSummary third = RunNumber(2);
    EXPECT_EQ(third.linked, kFiles);
    EXPECT_EQ(third.bytesWritten, 0u);
}

// Stops the run once `after` files are done.
class CStopAfter final : public IRunProgress {
public:
    CStopAfter(std::atomic<int>& abort, std::uint64_t after) : m_abort(abort), m_after(after) {}
    void Scanned(std::uint64_t, std::uint64_t) override {}
    void Done(std::uint64_t) override {
        if (++m_done == m_after) m_abort = 1;
    }

private:
    std::atomic<int>& m_abort;
    std::uint64_t m_after;
    std::uint64_t m_done = 0;
};

// Links are made ahead of the record in hand: a run stopped part way still gives every link it made
// its row, so no file stands in the set that the catalogue does not know.
TEST_F(LinkBatchTest, AStopPartWayLeavesNoLinkWithoutItsRow) {
    for (const std::uint64_t after : {1u, 2u, 100u}) {
        SCOPED_TRACE(after);
        const int n = static_cast<int>(after);
        clock.Set(kFirst + 3600 * n);
        ASSERT_TRUE(TakeRunLock());
        std::atomic<int> stop{0};
        CStopAfter progress(stop, after);
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.copyWorkers = workers;
        options.abortFlag = &stop;
        options.progress = &progress;
        host.Reset(host.backupFolder, host.rows, host.entries);
        const CBackupRunSummary summary = BackupThreadProc(host, options);
        EXPECT_TRUE(summary.aborted);

        std::map<std::string, std::string> rows;  // backup name to source, of this set
        for (const CBackupRow& row : Rows())
            if (row.backupDate == StampOf(n)) rows[row.backupName] = row.filePath;
        const std::map<std::string, CManifestEntry> lines = LinesByName(n);
        std::size_t named = 0;
        DIR* dir = ::opendir((backup + "/" + StampOf(n) + "/DOC").c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ++named;
            EXPECT_EQ(rows.count(name), 1u) << name << " has no row";
            EXPECT_EQ(lines.count(name), 1u) << name << " has no line";
        }
        ::closedir(dir);
        EXPECT_EQ(named, rows.size());
        EXPECT_EQ(static_cast<std::size_t>(summary.copied), named);
        EXPECT_GE(named, static_cast<std::size_t>(after));
    }
}

// Once `after` files are done, deletes the earlier copies: the links still to be made fail, and the
// run copies the rest.
class CDeleteEarlierAfter final : public IRunProgress {
public:
    CDeleteEarlierAfter(std::function<void()> remove, std::uint64_t after)
        : m_remove(std::move(remove)), m_after(after) {}
    void Scanned(std::uint64_t, std::uint64_t) override {}
    void Done(std::uint64_t) override {
        if (++m_done == m_after) m_remove();
    }

private:
    std::function<void()> m_remove;
    std::uint64_t m_after;
    std::uint64_t m_done = 0;
};

// Earlier copies that vanish while their links are made ahead: the files after them are copied, and
// the line that counts for each name in the set (the last) is the one of the file that stands
// there, so the next run links every file again.
TEST_F(LinkBatchTest, EarlierCopiesGoneWhileLinkingAheadLeaveEveryLineTrue) {
    for (const std::uint64_t after : {1u, 40u}) {
        SCOPED_TRACE(after);
        const int n = static_cast<int>(after == 1 ? 1 : 3);
        clock.Set(kFirst + 3600 * n);
        ASSERT_TRUE(TakeRunLock());
        // Every name of the earlier copies, so that no link to them can be made any more.
        CDeleteEarlierAfter progress(
            [&] {
                for (int set = 0; set < n; ++set)
                    for (int i = 0; i < kFiles; ++i) ::unlink(CopyIn(set, NameOf(i)).c_str());
            },
            after);
        CBackupRunOptions options;
        options.cataloguePath = catalogue;
        options.clock = &clock;
        options.copyWorkers = workers;
        options.progress = &progress;
        host.Reset(host.backupFolder, host.rows, host.entries);
        const CBackupRunSummary summary = BackupThreadProc(host, options);
        EXPECT_EQ(summary.copied, kFiles);
        EXPECT_TRUE(summary.Complete());

        const std::map<std::string, CManifestEntry> lines = LinesByName(n);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = NameOf(i);
            SCOPED_TRACE(name);
            const struct stat made = StatOf(CopyIn(n, name));
            ASSERT_TRUE(S_ISREG(made.st_mode));
            EXPECT_EQ(ReadFile(CopyIn(n, name)), "bytes of " + name);
            ASSERT_TRUE(lines.at(name).hasIdentity);
            EXPECT_EQ(lines.at(name).identity.copyInode, static_cast<std::uint64_t>(made.st_ino));
        }

        // The set just made vouches for every file: the next run links them all.
        LetTimesSettle();
        clock.Set(kFirst + 3600 * (n + 1));
        ASSERT_TRUE(TakeRunLock());
        options.progress = nullptr;
        host.Reset(host.backupFolder, host.rows, host.entries);
        EXPECT_EQ(BackupThreadProc(host, options).linked, kFiles);
    }
}

}  // namespace
