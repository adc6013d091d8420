// CCatalogue: opens the engine its location names and hands every call to it.
#include <utility>
#include <vector>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueAway.h"
#include "engine/catalogue/CatalogueEngine.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/catalogue/PostgresCatalogue.h"
#include "engine/catalogue/SqliteCatalogue.h"

// Stored notes are found again by these words, so changing one would cut off the notes already
// written. Recorded leaves the switch and takes the last return, which gives every path a value.
const char* RunOriginText(ERunOrigin origin) {
    switch (origin) {
        case ERunOrigin::Run:
            return "run";
        case ERunOrigin::Rebuild:
            return "rebuild";
        case ERunOrigin::Kept:
            return "kept";
        case ERunOrigin::Deleting:
            return "deleting";
        case ERunOrigin::Recorded:
            break;
    }
    return "recorded";
}

// "50%_a" becomes "%50\%\_a%", and an empty text becomes "%%", which matches every name. SQLite
// has no escape character of its own, so a statement there must name the backslash in an ESCAPE
// clause.
std::string ContainsPattern(const std::string& text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

CCatalogue::CCatalogue(std::unique_ptr<ICatalogueEngine> engine, std::string location)
    : m_engine(std::move(engine)), m_location(std::move(location)) {}
// Defined here, where ICatalogueEngine is a complete type; the header only declares it, and
// unique_ptr needs the whole type to delete it.
CCatalogue::~CCatalogue() = default;

std::unique_ptr<CCatalogue> CCatalogue::Open(const std::string& path, std::string* error) {
    std::unique_ptr<ICatalogueEngine> engine;
    CServerLocation server;
    if (ParseServerLocation(path, server)) {
        // Only the text before the first line break is checked; without one, find gives npos and
        // substr takes it all. A problem ends the open before any connection is tried.
        const std::string problem = CatalogueSettingProblem(path.substr(0, path.find('\n')));
        if (!problem.empty()) {
            if (error) *error = problem;
            return nullptr;
        }
        engine = CPostgresCatalogue::Open(server.connInfo, server.hostName, error);
        if (!engine) return nullptr;
        // The whole location is kept, since the path of the local copy is worked out from it again
        // on each use.
        return std::unique_ptr<CCatalogue>(new CCatalogue(std::move(engine), path));
    }
    // Whatever does not parse as a server location is taken as a file's path. No location is
    // passed on, so this catalogue keeps no local copy.
    engine = CSqliteCatalogue::Open(path, error);
    if (!engine) return nullptr;
    return std::unique_ptr<CCatalogue>(new CCatalogue(std::move(engine)));
}

const std::string& CCatalogue::LastError() const {
    return m_engine->LastError();
}
// The clock is handed on as a bare pointer; CCatalogue neither keeps nor frees it.
void CCatalogue::SetBusyBudget(IClock* clock, std::uint32_t budgetMs) {
    m_engine->SetBusyBudget(clock, budgetMs);
}

bool CCatalogue::InsertBackupRow(const CBackupRow& row) {
    return m_engine->InsertBackupRow(row);
}
// Handed over whole, so that an engine with a faster way than row by row can use it. A result of 3
// for 5 rows means rows[0] to rows[2] are in and rows[3] was refused.
std::size_t CCatalogue::InsertBackupRows(const CBackupRow* rows, std::size_t count) {
    return m_engine->InsertBackupRows(rows, count);
}
std::optional<bool> CCatalogue::SourceFolderExists(const std::string& folder) {
    return m_engine->SourceFolderExists(folder);
}
bool CCatalogue::InsertSourceFolder(const std::string& folder) {
    if (!m_engine->InsertSourceFolder(folder)) return false;
    // Refreshed only after the engine took the change. The folder is in the catalogue by then, so
    // a failed refresh does not alter the result.
    KeepLocalCopy();
    return true;
}
// Without a local copy the rows are streamed, and `each` may have seen some before a failure. With
// one they are collected first, so a failed read calls `each` for none and leaves the old copy
// standing.
bool CCatalogue::ReadSourceFolders(const std::function<void(const std::string&)>& each) {
    if (LocalSourceFoldersPath(m_location).empty()) return m_engine->ReadSourceFolders(each);
    std::vector<std::string> folders;
    if (!m_engine->ReadSourceFolders([&](const std::string& folder) { folders.push_back(folder); }))
        return false;
    // A copy that cannot be written costs only the runs made while the server is away.
    WriteLocalSourceFolders(m_location, folders);
    // By now the engine's read has ended, so `each` does not run in the middle of its statement.
    for (const std::string& folder : folders) each(folder);
    return true;
}
bool CCatalogue::DeleteSourceFolder(const std::string& folder) {
    if (!m_engine->DeleteSourceFolder(folder)) return false;
    // Otherwise a run made while the server is away would still copy the folder that was deleted.
    KeepLocalCopy();
    return true;
}
// Reads the full list again instead of editing the copy, so changes made through other connections
// come along, at the price of one more query per change. If that read fails, the previous copy
// stays.
void CCatalogue::KeepLocalCopy() {
    if (LocalSourceFoldersPath(m_location).empty()) return;
    std::vector<std::string> folders;
    if (m_engine->ReadSourceFolders([&](const std::string& folder) { folders.push_back(folder); }))
        WriteLocalSourceFolders(m_location, folders);
}
// From here on the calls touch no local file: only source folders are copied, so dates, types and
// rows need an engine that answers.
bool CCatalogue::ReadBackupDates(const std::function<void(const std::string&)>& each) {
    return m_engine->ReadBackupDates(each);
}
bool CCatalogue::ReadFileTypes(const std::function<void(const std::string&)>& each) {
    return m_engine->ReadFileTypes(each);
}
bool CCatalogue::ReadRestoreRows(
    const std::string& fileType, const std::string& backupDate,
    const std::function<void(const std::string& filePath, const std::string& backupPath)>& each) {
    return m_engine->ReadRestoreRows(fileType, backupDate, each);
}
bool CCatalogue::Query(const CQueryFilter& filter, const std::function<void(const CQueryRow&)>& each) {
    return m_engine->Query(filter, each);
}
bool CCatalogue::DeleteRow(std::int64_t id) {
    return m_engine->DeleteRow(id);
}
bool CCatalogue::ReadBackupPaths(const std::string& backupDate,
                                 const std::function<void(const std::string&)>& each) {
    return m_engine->ReadBackupPaths(backupDate, each);
}
bool CCatalogue::ReadBackupPathIds(const std::string& backupDate,
                                   const std::function<void(std::int64_t, const std::string&)>& each) {
    return m_engine->ReadBackupPathIds(backupDate, each);
}
bool CCatalogue::UpdateBackupPath(std::int64_t id, const std::string& backupPath) {
    return m_engine->UpdateBackupPath(id, backupPath);
}
bool CCatalogue::RecordRun(const std::string& stamp, ERunOrigin origin) {
    return m_engine->RecordRun(stamp, origin);
}
bool CCatalogue::ForgetRun(const std::string& stamp, ERunOrigin origin) {
    return m_engine->ForgetRun(stamp, origin);
}
bool CCatalogue::ReadRunStamps(ERunOrigin origin, const std::function<void(const std::string&)>& each) {
    return m_engine->ReadRunStamps(origin, each);
}
bool CCatalogue::DeleteRowsOfStamp(const std::string& backupDate) {
    return m_engine->DeleteRowsOfStamp(backupDate);
}

bool CCatalogue::CountRowsByStamp(const std::function<void(const std::string&, std::int64_t)>& each) {
    return m_engine->CountRowsByStamp(each);
}

bool CCatalogue::ReadVersions(const std::string& filePath,
                              const std::function<void(const CQueryRow&)>& each) {
    return m_engine->ReadVersions(filePath, each);
}
// Nothing here pairs the two calls or ends a group by itself: whoever begins one must call
// CommitGroup and check its result before counting the rows as kept.
bool CCatalogue::BeginGroup() {
    return m_engine->BeginGroup();
}
bool CCatalogue::CommitGroup() {
    return m_engine->CommitGroup();
}
