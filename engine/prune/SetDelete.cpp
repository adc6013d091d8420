#include "engine/prune/SetDelete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/SetFolder.h"
#include "engine/manifest/SetListing.h"

namespace {

// Deeper than any type folder holds: a tree this deep was not made by a run, and is left.
constexpr int kMaxDepth = 32;

void Step(const SetDeleteStep& step, const char* name) {
    if (step) step(name);
}

struct CWalk {
    dev_t device;
    const SetDeleteStep& step;
    std::uint64_t removed = 0;
    std::string problem;
};

void Note(CWalk& walk, const std::string& what) {
    if (walk.problem.empty()) walk.problem = what;
}

// Removes everything in the folder `fd`; never follows a link and never leaves the file system.
void EmptyFolder(CWalk& walk, int fd, int depth) {
    const int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        Note(walk, std::string("a folder in it cannot be read: ") + std::strerror(errno));
        return;
    }
    // Names first, removals after: removing while reading may skip entries on some file systems.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(dir);
    for (const auto& [name, type] : names) {
        Step(walk.step, "entry");
        if (type != DT_DIR && type != DT_UNKNOWN) {
            if (::unlinkat(fd, name.c_str(), 0) == 0) {
                ++walk.removed;
                continue;
            }
            if (errno != EISDIR) {
                Note(walk, name + " cannot be removed: " + std::strerror(errno));
                continue;
            }
        } else if (type == DT_UNKNOWN && ::unlinkat(fd, name.c_str(), 0) == 0) {
            ++walk.removed;
            continue;
        }
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            // Replaced by a link or a file since it was listed: that is only a name to remove.
            if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(fd, name.c_str(), 0) == 0)
                ++walk.removed;
            else
                Note(walk, name + " cannot be opened: " + std::strerror(errno));
            continue;
        }
        struct stat st {};
        if (::fstat(sub, &st) != 0 || st.st_dev != walk.device) {
            Note(walk, name + " is another file system mounted in the set; left as it is");
        } else if (depth >= kMaxDepth) {
            Note(walk, name + " is nested too deep for a set; left as it is");
        } else {
            EmptyFolder(walk, sub, depth + 1);
        }
        ::close(sub);
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0)
            ++walk.removed;
        else if (walk.problem.empty())
            Note(walk, name + " cannot be removed: " + std::strerror(errno));
    }
}

bool ForgetNotes(CCatalogue& catalogue, const std::string& stamp) {
    // The delete's own note goes last: until then a cut-off delete is still finished later.
    for (ERunOrigin origin : {ERunOrigin::Run, ERunOrigin::Rebuild, ERunOrigin::Recorded, ERunOrigin::Kept})
        if (!catalogue.ForgetRun(stamp, origin)) return false;
    return catalogue.ForgetRun(stamp, ERunOrigin::Deleting);
}

bool HasNote(CCatalogue& catalogue, const std::string& stamp, ERunOrigin origin) {
    bool found = false;
    catalogue.ReadRunStamps(origin, [&](const std::string& s) { found = found || s == stamp; });
    return found;
}

}  // namespace

std::string WhyNotDeletable(const std::string& backupFolder, const std::string& stamp, bool& exists) {
    exists = false;
    const CBackupFolderFd backup(backupFolder);
    if (!backup.ok())
        return std::string("the backup folder cannot be opened: ") + std::strerror(backup.error());
    const int fd = ::openat(backup.fd(), stamp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        exists = true;
        if (errno == ELOOP || errno == ENOTDIR) return "its folder is a link or no folder; left as it is";
        return std::string("its folder cannot be opened: ") + std::strerror(errno);
    }
    exists = true;
    COwnedFd set(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string("its folder cannot be read: ") + std::strerror(errno);
    if (st.st_uid != ::geteuid()) return "its folder belongs to another user; left as it is";
    // A run holds its manifest locked while it writes the set.
    const int manifest = ::openat(fd, kManifestFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (manifest >= 0) {
        const bool live = ::flock(manifest, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(manifest);
        if (live) return "a backup run is writing it; left as it is";
    }
    return {};
}

CSetDeleteResult DeleteBackupSet(CCatalogue& catalogue, const std::string& backupFolder,
                                 const std::string& stamp, const SetDeleteStep& step) {
    CSetDeleteResult result;
    // A name of another shape ("..", "a/b") could lead out of the backup folder.
    if (!IsStampName(stamp)) {
        result.problem = "it is not named as a backup set";
        return result;
    }
    bool exists = false;
    const bool noted = HasNote(catalogue, stamp, ERunOrigin::Deleting);
    result.problem = WhyNotDeletable(backupFolder, stamp, exists);
    // A delete noted before: its rows go whatever now stands on the disk (they name copies that are
    // on their way out), but the disk is left alone when it is no longer the set's own folder.
    if (!result.problem.empty() && !noted) return result;

    Step(step, "note");
    if (!noted && !catalogue.RecordRun(stamp, ERunOrigin::Deleting)) {
        result.problem = "the catalogue cannot note the delete: " + catalogue.LastError();
        return result;
    }
    const bool touchDisk = result.problem.empty() && exists;
    const CBackupFolderFd backup(backupFolder);
    COwnedFd set(touchDisk && backup.ok()
                     ? ::openat(backup.fd(), stamp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1);
    // Kept now: the steps before the check below set errno of their own.
    const int openError = !backup.ok() ? backup.error() : errno;
    if (set.get() >= 0) {
        Step(step, "manifest");
        if (::unlinkat(set.get(), kManifestFileName, 0) == 0) ++result.removed;
    }
    Step(step, "rows");
    if (!catalogue.DeleteRowsOfStamp(stamp)) {
        result.problem = "its catalogue rows cannot be deleted: " + catalogue.LastError();
        return result;
    }
    if (!touchDisk) {
        // Rows only: what stands on the disk under the stamp is not the set's own folder.
        if (!result.problem.empty()) return result;
    } else if (set.get() < 0) {
        result.problem = std::string("its folder cannot be opened: ") + std::strerror(openError);
        return result;
    } else {
        struct stat st {};
        ::fstat(set.get(), &st);
        CWalk walk{st.st_dev, step, 0, {}};
        EmptyFolder(walk, set.get(), 0);
        result.removed += walk.removed;
        if (!walk.problem.empty()) {
            result.problem = walk.problem;
            return result;
        }
        Step(step, "folder");
        if (::unlinkat(backup.fd(), stamp.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            result.problem = std::string("its folder cannot be removed: ") + std::strerror(errno);
            return result;
        }
        ++result.removed;
    }
    Step(step, "forget");
    if (!ForgetNotes(catalogue, stamp)) {
        result.problem = "the catalogue cannot forget the set: " + catalogue.LastError();
        return result;
    }
    result.deleted = true;
    return result;
}

std::size_t FinishNotedDeletes(CCatalogue& catalogue, const std::string& backupFolder,
                               const std::function<void(const std::string&)>& log) {
    std::vector<std::string> stamps;
    if (!catalogue.ReadRunStamps(ERunOrigin::Deleting, [&](const std::string& s) { stamps.push_back(s); }))
        return 0;
    std::size_t finished = 0;
    for (const std::string& stamp : stamps) {
        const CSetDeleteResult result = DeleteBackupSet(catalogue, backupFolder, stamp);
        if (result.deleted) {
            ++finished;
            log("Finished deleting the backup set " + stamp);
        } else {
            log("The backup set " + stamp + " was only partly deleted: " + result.problem);
        }
    }
    return finished;
}
