#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/restore/Restore.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestSupport.h"

namespace restoretest {

// Names that must survive the catalogue and the copy byte for byte.
inline const std::string kAwkwardFolder = "it's 100%_done \xff\xfe";
inline const std::string kAwkwardName = "caf\xe9 o'brien_50%.doc";

// Runs raw SQL on a second connection to the catalogue, as another process would.
void ExecSql(const std::string& db, const std::string& sql);
// IDs of TableMain, ascending.
std::vector<std::int64_t> CatalogueIds(const std::string& db);
// Whether this process still holds a descriptor on `path`.
bool IsOpenHere(const std::string& path);

// A temporary working folder with a catalogue db.sqlite in it and backup copies under "backup/".
class RestoreTest : public ::testing::Test {
protected:
    std::string Db() const { return m_tmp / "db.sqlite"; }
    std::string Path(const std::string& relative) const { return m_tmp / relative; }

    // Writes a backup copy of `filePath` for the run `stamp` with the given bytes and mtime, records
    // its row, and returns the copy's path. ID of the row: the count of rows added so far. The set
    // is noted as one of the catalogue's own runs and the temporary folder as a source folder, as a
    // run of this machine would leave them.
    std::string AddBackup(const std::string& fileType, const std::string& stamp, const std::string& filePath,
                          const std::string& bytes, TimeSeconds mtime = 1212392238);
    // Records a row whose backup copy does not exist (noted as AddBackup notes it).
    void AddRowOnly(const std::string& fileType, const std::string& stamp, const std::string& filePath,
                    const std::string& backupPath);
    // Writes a copy and records its row as a planted manifest line would make it: no run is noted
    // and no source folder added.
    std::string PlantBackup(const std::string& fileType, const std::string& stamp,
                            const std::string& filePath, const std::string& bytes);
    void NoteRun(const std::string& stamp, ERunOrigin origin);
    void AddSourceFolder(const std::string& folder);

    testsupport::TempDir m_tmp;
    testsupport::ScriptedPrompts m_prompts;
};

// Changes the working folder for one test.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& folder);
    ~ScopedChdir();

private:
    std::string m_old;
};

}  // namespace restoretest
