/*
 * Keeps two small files for a server catalogue, a copy of the source folders and the stamps of
 * runs started while the server was silent, and builds the catalogue a run holds meanwhile.
 * OpenOrUnreachable picks between a live catalogue, nullptr and one whose calls all fail with a
 * message that begins with kServerUnreachable. ReadSourceFoldersOrLocalCopy looks for that
 * beginning to decide whether the copy may be used. Stamps gathered by NoteRunWhileAway wait in
 * their file until NoteAwayRuns has put them into a catalogue and removes it.
 */
#include "engine/catalogue/CatalogueAway.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/catalogue/Catalogue.h"
#include "engine/catalogue/CatalogueEngine.h"
#include "engine/catalogue/CatalogueLocation.h"
#include "engine/catalogue/PostgresCatalogue.h"
#include "platform/AtomicFile.h"
#include "platform/Path.h"

namespace {

constexpr const char* kLocalSourceFolders = "catalogue-source-folders";
constexpr const char* kAwayRuns = "catalogue-runs-away";

// An empty result means nothing is kept for this location. ReadEntries and WriteEntries both
// return false for an empty path, so their callers pass it on without a check.
std::string LocalFile(const std::string& location, const char* name) {
    CServerLocation server;
    if (!ParseServerLocation(location, server) || server.workDir.empty()) return {};
    return JoinPath(server.workDir, name);
}

// Entries each end with a NUL byte: a folder's name may hold any other byte, a line break too.
bool ReadEntries(const std::string& path, std::vector<std::string>& entries) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buffer[8192];
    ssize_t got;
    // A read may return less than the buffer holds, so only zero ends the loop; one cut short by a
    // signal is tried again.
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The bytes "/a", NUL, "/b", NUL give "/a" and "/b"; a tail without its NUL is dropped.
    // Entries are appended, so a caller that wants only the file's must pass an empty vector.
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        entries.push_back(bytes.substr(start, end - start));
    return true;
}

bool WriteEntries(const std::string& path, const std::vector<std::string>& entries) {
    if (path.empty()) return false;
    // Every read of a server's source folders keeps the copy: most find it as it was, and a
    // replace (with its flush) would be spent on nothing.
    std::vector<std::string> kept;
    // The order counts too: the same folders in another order are written again. A missing file
    // fails the read, so even an empty list is written once, and later reads as "no folders"
    // instead of "no copy".
    if (ReadEntries(path, kept) && kept == entries) return true;
    std::string bytes;
    for (const std::string& entry : entries) {
        bytes += entry;
        bytes += '\0';
    }
    return ReplaceFileAtomically(path, bytes, 0600).ok();
}

// Every call fails with the reason the server could not be reached.
class CUnreachableEngine final : public ICatalogueEngine {
public:
    explicit CUnreachableEngine(std::string why) : m_why(std::move(why)) {}
    // InsertBackupRows is not overridden: the inherited loop stops at this first refusal and
    // reports 0 rows in.
    bool InsertBackupRow(const CBackupRow&) override { return false; }
    // Not false, which would be the answer that the folder is absent.
    std::optional<bool> SourceFolderExists(const std::string&) override { return std::nullopt; }
    bool InsertSourceFolder(const std::string&) override { return false; }
    bool ReadSourceFolders(const std::function<void(const std::string&)>&) override { return false; }
    bool DeleteSourceFolder(const std::string&) override { return false; }
    bool ReadBackupDates(const std::function<void(const std::string&)>&) override { return false; }
    bool ReadFileTypes(const std::function<void(const std::string&)>&) override { return false; }
    bool ReadRestoreRows(const std::string&, const std::string&,
                         const std::function<void(const std::string&, const std::string&)>&) override {
        return false;
    }
    bool Query(const CQueryFilter&, const std::function<void(const CQueryRow&)>&) override { return false; }
    bool DeleteRow(std::int64_t) override { return false; }
    bool ReadBackupPaths(const std::string&, const std::function<void(const std::string&)>&) override {
        return false;
    }
    bool ReadBackupPathIds(const std::string&,
                           const std::function<void(std::int64_t, const std::string&)>&) override {
        return false;
    }
    bool UpdateBackupPath(std::int64_t, const std::string&) override { return false; }
    bool RecordRun(const std::string&, ERunOrigin) override { return false; }
    bool ForgetRun(const std::string&, ERunOrigin) override { return false; }
    bool ReadRunStamps(ERunOrigin, const std::function<void(const std::string&)>&) override { return false; }
    bool ReadVersions(const std::string&, const std::function<void(const CQueryRow&)>&) override {
        return false;
    }
    bool BeginGroup() override { return false; }
    bool CommitGroup() override { return false; }
    bool DeleteRowsOfStamp(const std::string&) override { return false; }
    bool CountRowsByStamp(const std::function<void(const std::string&, std::int64_t)>&) override {
        return false;
    }
    const std::string& LastError() const override { return m_why; }
    void SetBusyBudget(IClock*, std::uint32_t) override {}

private:
    const std::string m_why;
};

}  // namespace

std::unique_ptr<CCatalogue> CCatalogue::Unreachable(const std::string& why) {
    // The constructor is private, so make_unique cannot call it. As every read and change of this
    // engine fails, CCatalogue never gets as far as replacing the local copy through it.
    return std::unique_ptr<CCatalogue>(new CCatalogue(std::make_unique<CUnreachableEngine>(why)));
}

std::string LocalSourceFoldersPath(const std::string& location) {
    return LocalFile(location, kLocalSourceFolders);
}

std::string AwayRunsPath(const std::string& location) {
    return LocalFile(location, kAwayRuns);
}

bool WriteLocalSourceFolders(const std::string& location, const std::vector<std::string>& folders) {
    return WriteEntries(LocalSourceFoldersPath(location), folders);
}

bool ReadLocalSourceFolders(const std::string& location, std::vector<std::string>& folders) {
    return ReadEntries(LocalSourceFoldersPath(location), folders);
}

bool ServerUnreachable(const std::string& location) {
    CServerLocation server;
    // A location that is not a server's gives false before any connection is tried.
    return ParseServerLocation(location, server) && !CPostgresCatalogue::Answers(server.connInfo);
}

bool NoteRunWhileAway(const std::string& location, const std::string& stamp) {
    const std::string path = AwayRunsPath(location);
    std::vector<std::string> stamps;
    // The result is not needed: without a file the list stays empty and this stamp becomes its
    // first entry. For a file catalogue the path is empty and the write below returns false.
    ReadEntries(path, stamps);
    for (const std::string& noted : stamps)
        if (noted == stamp) return true;
    stamps.push_back(stamp);
    return WriteEntries(path, stamps);
}

bool NoteAwayRuns(const std::string& location, CCatalogue& catalogue) {
    const std::string path = AwayRunsPath(location);
    std::vector<std::string> stamps;
    // Without a note there is nothing to hand over, which counts as success.
    if (!ReadEntries(path, stamps)) return true;
    // A refusal partway leaves the whole file, so the next call starts again from the first stamp;
    // RecordRun keeps one note per stamp and origin, so the repeated ones add nothing.
    for (const std::string& stamp : stamps)
        if (!catalogue.RecordRun(stamp, ERunOrigin::Run)) return false;
    // Removed only after every stamp is in the catalogue, so a crash before this repeats work but
    // loses no stamp. A file already gone is the wanted end state.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::unique_ptr<CCatalogue> OpenOrUnreachable(const std::string& location, std::string* error) {
    std::string why;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(location, &why);
    // The server is asked only after the open failed. When it does answer, the failure is a real
    // refusal and nullptr goes back with its reason.
    if (catalogue || !ServerUnreachable(location)) {
        if (error) *error = why;
        return catalogue;
    }
    constexpr std::string_view kOpenPrefix = "catalogue server: ";
    // Swaps one prefix for the other: "catalogue server: timeout" ends as "Catalogue server
    // unreachable: timeout". On this path *error is not set; the reason is in the returned
    // catalogue's LastError().
    if (why.rfind(kOpenPrefix, 0) == 0) why.erase(0, kOpenPrefix.size());
    if (why.empty()) why = "no answer";
    return CCatalogue::Unreachable(kServerUnreachable + why);
}

bool ReadSourceFoldersOrLocalCopy(const std::string& location, std::vector<std::string>& folders,
                                  std::string* reason, bool* fromLocalCopy) {
    // Set first, so every return below leaves it defined.
    if (fromLocalCopy) *fromLocalCopy = false;
    std::string why;
    const std::unique_ptr<CCatalogue> catalogue = OpenOrUnreachable(location, &why);
    if (catalogue) {
        if (catalogue->ReadSourceFolders([&](const std::string& folder) { folders.push_back(folder); }))
            return true;
        why = catalogue->LastError();
    }
    // Filled even when the local copy then makes the call succeed, so a caller can still say why
    // the copy was used.
    if (reason) *reason = why;
    // Only a server that does not answer, at the open or since, gives the local copy.
    if (why.rfind(kServerUnreachable, 0) != 0) return false;
    // ReadEntries appends, so whatever the failed read or the caller left in the list has to go
    // first.
    folders.clear();
    if (!ReadLocalSourceFolders(location, folders)) return false;
    if (fromLocalCopy) *fromLocalCopy = true;
    return true;
}
