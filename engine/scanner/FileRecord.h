#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

struct FileInfo;
struct FileId;

// A folder a scan could not read (open, list, or look at its entries), with the errno of the failure.
// The path ends in "/".
struct CUnreadFolder {
    std::string path;
    int error = 0;
};

// One directory entry found by a scan. A value type: arrays hold copies.
class CFileRecord {
public:
    std::string m_strPath;                       // folder handed to the scanner + entry name
    std::uint32_t m_dwAttributes = 0xFFFFFFFFu;  // st_mode of the entry (folder bit among them)
    std::uint64_t m_nSize = 0;
    TimeSeconds m_timeCreated = 0;  // local calendar time is derived when formatted
    TimeSeconds m_timeAccessed = 0;
    TimeSeconds m_timeWritten = 0;
    // What tells the file from a changed or replaced one: its identity and both times to the
    // nanosecond, as the scan saw them.
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::int64_t m_writtenNs = 0;
    std::int64_t m_changedNs = 0;
    // The rest of what a copy needs from the scan's look, so the copy need not look again.
    std::int64_t m_accessedNs = 0;
    std::uint64_t m_blocks = 0;

    // Fills the record from one listing entry found in `folder` (which ends in "/").
    void SetFromFindData(const std::string& name, const FileInfo& info, const std::string& folder);
    // The last component of m_strPath: the file's name with its extension.
    std::string GetFileName() const;
    bool IsFolder() const;
};

// Orders two paths without regard to case: UTF-8 sequences are decoded and compared as case-folded
// code points; a byte that is not part of valid UTF-8 is a unit of its own (ranked as U+DC00 + byte,
// so it never equals a real letter). Negative, zero or positive like strcmp.
int ComparePathsNoCase(std::string_view a, std::string_view b);

// A growable array of records in one block. The first addition makes room for exactly one record;
// after that capacity grows geometrically (it doubles), so a scan of n files moves each record only
// a few times on average instead of once for every few dozen records added.
class CFileRecordArray {
public:
    CFileRecordArray() = default;
    virtual ~CFileRecordArray() = default;

    std::size_t GetSize() const { return m_records.size(); }
    std::size_t GetCapacity() const { return m_records.capacity(); }
    const CFileRecord& operator[](std::size_t index) const { return m_records[index]; }
    const CFileRecord& GetAt(std::size_t index) const { return m_records[index]; }
    void RemoveAll();

    // Stores a copy of the record where `nSortMode` puts it and returns its index:
    // 2 size ascending, 3 size descending, 4 path ascending, 5 path descending (paths compared
    // without regard to case, multibyte characters as one), anything else appends.
    // In sorted modes a new record goes in front of records equal to it.
    virtual std::size_t AddSorted(const CFileRecord& record, int nSortMode);

    // Adds every file under `strFolder` (ending in "/") whose name matches `strPattern`: for each
    // folder first the contents of its subfolders, each complete and depth first, then its own
    // matches. Symbolic links to folders are not entered; the folder `strExcludeFolder` leads to
    // (when not empty), however it is spelled, is never entered. Returns the number of records added.
    int FindFiles(const std::string& strFolder, const std::string& strPattern, bool bRecurse, int nSortMode,
                  bool bIncludeFolders, const std::atomic<int>* pAbortFlag,
                  std::atomic<std::int32_t>* pCounter, const std::string& strExcludeFolder = {});
    // The same, leaving out the folder `pExcludeFolder` names (when given), and adding to `pUnread`
    // (when given) every folder that could not be read, `strFolder` included, in the order met.
    // Paths of any length and trees of any depth are walked.
    int FindFiles(const std::string& strFolder, const std::string& strPattern, bool bRecurse, int nSortMode,
                  bool bIncludeFolders, const std::atomic<int>* pAbortFlag,
                  std::atomic<std::int32_t>* pCounter, const FileId* pExcludeFolder,
                  std::vector<CUnreadFolder>* pUnread);

private:
    std::vector<CFileRecord> m_records;
};
