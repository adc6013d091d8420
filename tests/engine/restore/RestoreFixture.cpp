/*
 * Builds the state that the restore tests start from: copies on disk, their rows in the catalogue,
 * noted runs and source folders. AddBackup writes the copy first, because its final path goes into
 * the row, and then hands over to AddRowOnly for the row, the run and the source folder. The
 * helpers share only the files in the temporary folder, as each opens the catalogue for itself. A
 * failed ASSERT in a helper ends that helper, not the test that called it.
 */
#include "tests/engine/restore/RestoreFixture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/Path.h"

namespace restoretest {

// Opens without the create flag, so a wrong path fails the test instead of leaving a new empty
// database behind.
void ExecSql(const std::string& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, &sqlite3_close);
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    // The message stays null when the SQL succeeds, and sqlite3_free accepts null.
    sqlite3_free(message);
}

std::vector<std::int64_t> CatalogueIds(const std::string& db) {
    std::vector<std::int64_t> ids;
    auto catalogue = CCatalogue::Open(db);
    // Throws because gtest's ASSERT macros work only in functions that return void.
    if (!catalogue) throw std::runtime_error("catalogue cannot be opened");
    CQueryFilter all;
    all.fileType = kAllTypes;
    catalogue->Query(all, [&](const CQueryRow& row) { ids.push_back(row.id); });
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool IsOpenHere(const std::string& path) {
    char wanted[PATH_MAX];
    // Descriptor links show resolved paths, so the wanted path is resolved too. A path that does
    // not exist gives false.
    if (!realpath(path.c_str(), wanted)) return false;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return false;
    bool open = false;
    while (dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so one byte is kept free for it. Entries that are not
        // links, such as "." and "..", fail here and are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == wanted) open = true;
    }
    closedir(fds);
    return open;
}

namespace {

// Writes the copy of `filePath` into the set `stamp` under `backup` and returns its path.
std::string WriteCopy(const std::string& backup, const std::string& fileType, const std::string& stamp,
                      const std::string& filePath, const std::string& bytes, TimeSeconds mtime) {
    const std::string folder = JoinPath(backup, stamp + "/" + fileType);
    testsupport::MakeDirs(folder);
    // Copies of report.doc from different folders in one run and type become report.doc,
    // report.doc1, report.doc2, with the number after the extension.
    std::string backupPath = JoinPath(folder, BaseName(filePath));
    // A second copy of the same name in one run gets a number, as the backup run does.
    for (int n = 1; testsupport::Exists(backupPath); ++n)
        backupPath = JoinPath(folder, BaseName(filePath) + std::to_string(n));
    testsupport::WriteFile(backupPath, bytes);
    // Set after the write, which would otherwise replace it with the current time.
    testsupport::SetMtime(backupPath, mtime);
    return backupPath;
}

void InsertRow(const std::string& db, const std::string& fileType, const std::string& stamp,
               const std::string& filePath, const std::string& backupPath) {
    auto catalogue = CCatalogue::Open(db);
    ASSERT_TRUE(catalogue);
    CBackupRow row{BaseName(filePath),   BaseName(backupPath), fileType, filePath, backupPath, stamp,
                   "2008-05-30 17-02-44"};
    ASSERT_TRUE(catalogue->InsertBackupRow(row)) << catalogue->LastError();
}

}  // namespace

std::string RestoreTest::AddBackup(const std::string& fileType, const std::string& stamp,
                                   const std::string& filePath, const std::string& bytes, TimeSeconds mtime) {
    const std::string backupPath = WriteCopy(Path("backup"), fileType, stamp, filePath, bytes, mtime);
    AddRowOnly(fileType, stamp, filePath, backupPath);
    return backupPath;
}

void RestoreTest::AddRowOnly(const std::string& fileType, const std::string& stamp,
                             const std::string& filePath, const std::string& backupPath) {
    InsertRow(Db(), fileType, stamp, filePath, backupPath);
    NoteRun(stamp, ERunOrigin::Run);
    // Runs for each row added; AddSourceFolder inserts the folder only the first time.
    AddSourceFolder(m_tmp.path());
}

std::string RestoreTest::PlantBackup(const std::string& fileType, const std::string& stamp,
                                     const std::string& filePath, const std::string& bytes) {
    const std::string backupPath = WriteCopy(Path("backup"), fileType, stamp, filePath, bytes, 1212392238);
    InsertRow(Db(), fileType, stamp, filePath, backupPath);
    return backupPath;
}

void RestoreTest::NoteRun(const std::string& stamp, ERunOrigin origin) {
    auto catalogue = CCatalogue::Open(Db());
    ASSERT_TRUE(catalogue && catalogue->RecordRun(stamp, origin));
}

void RestoreTest::AddSourceFolder(const std::string& folder) {
    auto catalogue = CCatalogue::Open(Db());
    ASSERT_TRUE(catalogue);
    const std::optional<bool> there = catalogue->SourceFolderExists(folder);
    // An empty optional means the lookup gave no answer, which must not be taken for "not there".
    ASSERT_TRUE(there.has_value());
    if (!*there) {
        ASSERT_TRUE(catalogue->InsertSourceFolder(folder));
    }
}

// The old folder is stored before the change, so the destructor can go back to it. If either step
// throws, the working folder is unchanged and no destructor runs.
ScopedChdir::ScopedChdir(const std::string& folder) {
    char old[PATH_MAX];
    if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd failed");
    m_old = old;
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
}

// The result is dropped because a destructor should not throw.
ScopedChdir::~ScopedChdir() {
    (void)chdir(m_old.c_str());
}

}  // namespace restoretest
