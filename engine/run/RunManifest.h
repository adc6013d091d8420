#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Manifest.h"
#include "engine/scanner/FileRecord.h"

class CCopyPipeline;
struct CEarlierCopy;
class CTargetFolder;
class IBackupHost;
struct CBackupRunSummary;
struct CStagedResult;
struct CCopyDigest;

// The run's side of its set's manifest: when it is open, which copies' lines are written, which names
// are sure to be free for a line written ahead of its copy, and the end line. Every line is in the
// file before its copy gets its name; after a failed write the run goes on without a manifest (the
// rows still record the copies) and says so once.
class CRunManifest {
public:
    // `writer` null: the run writes no manifest. `setFolder` is the set folder's path, ending in "/";
    // `freshSet` that the run made the set folder, so the only names in it are the run's own.
    CRunManifest(CManifestWriter* writer, IBackupHost& host, CBackupRunSummary& summary, std::string stamp,
                 std::string setFolder, bool freshSet);
    ~CRunManifest();
    CRunManifest(const CRunManifest&) = delete;
    CRunManifest& operator=(const CRunManifest&) = delete;

    // Opens the manifest in `setDir` once the run has made its first type folder.
    void OpenIn(const CTargetFolder& setDir);
    // Lines are being written: the manifest is open and no write has failed.
    bool On() const;

    // The pair whose copies come next: its records, its type and type folder, and when its scan
    // began (real time, nanoseconds), which tells whether a record's identity can vouch for its copy.
    void StartPair(const CFileRecordArray& records, const std::string& fileType,
                   const std::string& typeFolder, std::int64_t scanStartNs);
    // Whether record `index` of the pair in hand is sure to find its own name free.
    bool SureToBeFree(std::size_t index) const;
    // Writes the line of the staged copy of record `index`, whose own name is sure to be free, together
    // with the lines of the copies staged after it whose names are sure to be free too: one write for
    // many copies, each line still in the file before its copy is named. Sets `noted` of each.
    void NoteAhead(CCopyPipeline& pipeline, std::size_t index, CStagedResult& staged);
    // Appends the line of the copy of record `index` about to be named `row.backupName`.
    void Note(CBackupRow row, std::size_t index, const CStagedResult& staged);
    // Appends the line of the link about to be named `row.backupName` to `earlier`'s copy, of record
    // `index`: the earlier line's hash and size, the record's identity.
    void NoteLink(CBackupRow row, std::size_t index, const CEarlierCopy& earlier);
    // Writes, in one write, the lines of the links of records `links` (each with its earlier copy) under
    // their own names, which are sure to be free. False when the manifest is off or the write failed.
    bool NoteLinks(const std::vector<std::pair<std::size_t, const CEarlierCopy*>>& links);
    // Whether a copy's own name `name` in `folder` is taken, asked before its line is written: in a
    // fresh set from the names the run gave, in a shared one from the folder. False without lines.
    bool OwnNameTaken(const CTargetFolder& folder, const std::string& typeFolder, const std::string& name);
    // Whether this run gave `name`, or another case of it, in a fresh set's `typeFolder`; false in a
    // shared set, where the folder itself tells.
    bool GivenInRun(const std::string& typeFolder, const std::string& name);
    // The copy of record `index` got the name `name` in `typeFolder`.
    void Named(const std::string& typeFolder, const std::string& name, std::size_t index);
    // Reports a failed append once.
    void ReportFailure();

    // Closes the manifest with its end line, once every copy has its row and the backup folder was
    // flushed (the end line must never reach the disk before the copies it vouches for), and flushes
    // the manifest itself.
    void Close();

private:
    void Fail(int error);
    // Starts writing the lines to the disk once enough have gathered, so that the flush at the end
    // of the run finds little of the manifest left to write.
    void StartWriteback();
    // The row texts of record `index` under its own name (all but the backup path).
    CManifestLineFields OwnNameFields(std::size_t index);
    // Appends to m_lines the line of record `index` with the row texts of `fields`, with its
    // identity when it can vouch for a copy of inode `copyInode`.
    void AppendLine(CManifestLineFields fields, std::size_t index, const CCopyDigest& digest,
                    std::uint64_t copyInode);
    // The file date of the row of a file written at `written`, as the row has it.
    std::string_view FileDateOf(TimeSeconds written);
    // The names given in one type folder of a fresh set.
    struct CNamesGiven {
        std::unordered_set<std::string> taken;  // NameKey of every name given
        // Keys of the own names given to copies whose names were sure to be free, not yet in
        // `taken`: no other copy of their pair asks for them, so they go in only once a later pair
        // of the folder (or a question about another folder) needs them.
        std::vector<std::string> deferred;
        void Settle();
    };
    // The names given so far in `typeFolder`, settled unless it is the pair's own.
    CNamesGiven& NamesIn(const std::string& typeFolder);

    CManifestWriter* m_writer;
    IBackupHost& m_host;
    CBackupRunSummary& m_summary;
    std::string m_stamp;
    std::string m_setFolder;
    // The manifest, opened again beside the writer, to flush it after its end line.
    int m_syncFd = -1;
    std::uint64_t m_writebackAt = 0;  // the lines written when writeback was last started
    // The set folder was made by this run, so the only names in its type folders are the run's:
    // NameKey of every name given so far, by type folder. Empty in a set folder shared with an
    // earlier run.
    bool m_freshSet;
    std::unordered_map<std::string, CNamesGiven> m_names;
    // The pair in hand: its records, its type and type folder (and that folder's names), and which
    // records' own names are sure to be free.
    const CFileRecordArray* m_records = nullptr;
    std::string m_fileType;
    std::string m_typeFolder;
    CNamesGiven* m_namesHere = nullptr;
    std::vector<std::string> m_keys;  // NameKey of each record's own name, while not deferred
    std::int64_t m_scanStartNs = 0;
    std::vector<char> m_sureFree;
    // Kept from line to line so that writing one allocates nothing: the lines of the next write,
    // a copy's path in the set, and the last file date formatted.
    std::string m_lines;
    std::string m_backupPath;
    bool m_hasFileDate = false;
    TimeSeconds m_fileDateOf = 0;
    std::string m_fileDate;
};
