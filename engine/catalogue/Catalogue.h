#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class IClock;
class ICatalogueEngine;

// The catalogue's file name, opened in the working directory.
inline constexpr const char* kCatalogueFileName = "db.sqlite";

// The values of one copy's row in TableMain, in insert order.
struct CBackupRow {
    std::string fileName;
    std::string backupName;
    std::string fileType;
    std::string filePath;
    std::string backupPath;
    std::string backupDate;
    std::string fileDate;
};

// What the catalogue notes of a backup set's stamp: that one of its own runs created the set and
// wrote it, that a rebuild read a set that stood on the disk (and may have been put there by anyone
// who can write to it), or that every copy its runs named in the set has its row, so there is nothing
// in the set's manifest to recover, whatever the manifest says later.
// Two notes are the user's and the prune's: that the user marked the set to keep for ever, and that
// a delete of the set has begun (and is finished by the next run or prune when it was cut off).
enum class ERunOrigin { Run, Rebuild, Recorded, Kept, Deleting };

// One row of the restore query: the columns the result list shows.
struct CQueryRow {
    std::int64_t id = 0;
    std::string fileType;
    std::string filePath;
    std::string backupPath;
    std::string backupDate;
    std::string host = {};  // the machine the row is of; empty in a file catalogue (one machine's)
};

// The three optional conditions of the restore query.
struct CQueryFilter {
    bool byDate = false;
    std::string startDay;  // "%Y-%m-%d"
    std::string endDay;    // "%Y-%m-%d"; " 23:59:59" is appended so the whole day counts
    std::string fileType;  // "*.*" or empty: every type
    std::string namePart;  // matched as itself anywhere in FileName; empty: every name
    // Every machine's rows that the database lets this one read (an administrator's role reads
    // all); a file catalogue holds only this machine's anyway.
    bool everyMachine = false;
};

// One open connection to the catalogue. Each operation opens its own, runs its statements and lets
// it go; the backup run keeps one for its whole length. Every call returns false (or nullopt) on a
// database error, with the engine's message in LastError(); nothing throws. One object is used by
// one thread at a time; connections on other threads (the run's and a window's) work beside it,
// each waiting up to five seconds for the other's write to end.
class CCatalogue {
public:
    // Opens (creating the file with both tables and their indexes when it is missing) the catalogue
    // at `path`. A file that is not a catalogue is never changed: the open fails. nullptr on failure,
    // with the reason in *error when given.
    static std::unique_ptr<CCatalogue> Open(const std::string& path = kCatalogueFileName,
                                            std::string* error = nullptr);
    // A catalogue whose every call fails with `why` as its LastError(): a run goes on with it when
    // its server does not answer, copying without rows (CatalogueAway.cpp).
    static std::unique_ptr<CCatalogue> Unreachable(const std::string& why);
    ~CCatalogue();
    CCatalogue(const CCatalogue&) = delete;
    CCatalogue& operator=(const CCatalogue&) = delete;

    // 1: one copy's row.
    bool InsertBackupRow(const CBackupRow& row);
    // Several rows at once, in order, for a group: how many leading rows went in; the next one, if
    // any, was refused (LastError says why).
    std::size_t InsertBackupRows(const CBackupRow* rows, std::size_t count);
    // 2: whether a TablePath row holds this folder.
    std::optional<bool> SourceFolderExists(const std::string& folder);
    // 3
    bool InsertSourceFolder(const std::string& folder);
    // 4: distinct source folders; `each` is called per row as it is read.
    bool ReadSourceFolders(const std::function<void(const std::string&)>& each);
    // 5
    bool DeleteSourceFolder(const std::string& folder);
    // 6: distinct backup stamps, newest first.
    bool ReadBackupDates(const std::function<void(const std::string&)>& each);
    // 7: distinct file types.
    bool ReadFileTypes(const std::function<void(const std::string&)>& each);
    // 8: FilePath and BackupPath of the rows of one type and one stamp.
    bool ReadRestoreRows(
        const std::string& fileType, const std::string& backupDate,
        const std::function<void(const std::string& filePath, const std::string& backupPath)>& each);
    // 9: the restore query, BackupDate ascending.
    bool Query(const CQueryFilter& filter, const std::function<void(const CQueryRow&)>& each);
    // 10
    bool DeleteRow(std::int64_t id);

    // The BackupPath of every row of one backup stamp.
    bool ReadBackupPaths(const std::string& backupDate, const std::function<void(const std::string&)>& each);
    // The ID and BackupPath of every row of one backup stamp.
    bool ReadBackupPathIds(const std::string& backupDate,
                           const std::function<void(std::int64_t id, const std::string& backupPath)>& each);
    // Points the row `id` at the copy's path `backupPath` (the backup folder was read under another
    // spelling, or the disk is mounted elsewhere now).
    bool UpdateBackupPath(std::int64_t id, const std::string& backupPath);
    // Notes that the set `stamp` was started by one of this catalogue's runs, or read by a rebuild
    // (once per stamp and origin).
    bool RecordRun(const std::string& stamp, ERunOrigin origin);
    // Takes back a note (a second run of the same second writes into a set whose rows were complete).
    bool ForgetRun(const std::string& stamp, ERunOrigin origin);
    // The stamps noted with `origin`, oldest first.
    bool ReadRunStamps(ERunOrigin origin, const std::function<void(const std::string&)>& each);
    // Every row whose FilePath is `filePath`, newest stamp first (the later row first within one).
    bool ReadVersions(const std::string& filePath, const std::function<void(const CQueryRow&)>& each);
    // Groups the inserts that follow into one transaction, which costs one commit instead of one per
    // row; CommitGroup ends it (a crash before then loses the group's rows, and only those).
    bool BeginGroup();
    bool CommitGroup();

    const std::string& LastError() const;

    // ---- Whole backup sets (the prune and its switches) ----
    // Deletes every row of one backup stamp in one statement (served by the BackupDate index).
    bool DeleteRowsOfStamp(const std::string& backupDate);
    // The number of rows of each backup stamp, oldest stamp first.
    bool CountRowsByStamp(const std::function<void(const std::string& backupDate, std::int64_t rows)>& each);

    // For a connection that makes many inserts (a run's): waits for another connection's write go
    // through `clock` (the system clock when null), each insert still waiting at most five seconds,
    // and the waits of the inserts that gave up in the end are counted against `budgetMs`; once it
    // is spent, every insert tries once and fails at once while the catalogue is busy.
    void SetBusyBudget(IClock* clock, std::uint32_t budgetMs);

private:
    explicit CCatalogue(std::unique_ptr<ICatalogueEngine> engine, std::string location = {});
    // Keeps the local copy of a server's source folders up to date after they were read or changed.
    void KeepLocalCopy();
    std::unique_ptr<ICatalogueEngine> m_engine;  // CatalogueEngine.h
    std::string m_location;  // a server's location, whose source folders are copied locally
};
