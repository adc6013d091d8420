#include "platform/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DirListing.h"
#include "platform/PresenceCheck.h"
#include "platform/Signals.h"

bool HasNoWriter(int fd, bool keepLease) {
    // A writer that opens the file while the lease is held breaks it, and the kernel tells us with
    // SIGIO, whose default action would end the process.
    KeepFileSignalsHarmless();
    // A read lease is refused with EAGAIN exactly while some process has the file open for
    // writing. Unless kept, it is given back at once, so no writer waits for a lease break.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        if (!keepLease) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return true;
    }
    if (errno == EAGAIN) return false;
    // No lease for us (not our file, or a file system without leases): a writer that locks the
    // file is still seen. Asking for a read lock reports only write locks.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK;
}

bool IsFilePresent(const std::string& path) {
    if (path.empty()) return false;
    // No O_NOFOLLOW: the scanner takes a link to a file as that file and the run then asks about
    // the link's path, so the test follows a link in the last component. The fstat below still
    // makes anything but a regular file at the end of the link absent. O_NONBLOCK keeps a FIFO
    // from blocking the open. A path past PATH_MAX is opened piece by piece.
    const int fd = OpenAnyLength(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool present = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HasNoWriter(fd);
    ::close(fd);
    return present;
}

int MakeDirectory(const std::string& path) {
    if (path.empty()) return ENOENT;
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SyncFileSystem(const std::string& path) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool TakesUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
