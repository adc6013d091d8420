/*
 * Builds a mounted file system in steps: size an image file, run mkfs on it, attach it to a free
 * loop device, mount the device. Each step that fails records its reason in m_why and ends the
 * work, and m_mounted holds the outcome. The loop descriptor stays open from the attachment until
 * the destructor, which unmounts first and then closes it.
 */
#include "tests/support/LoopMount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// Runs a tool with its output thrown away; true when it exited with status 0.
bool RunQuietly(std::vector<std::string> argv) {
    // posix_spawn does not search PATH, so argv[0] must be a full path; a tool that is not
    // installed ends here.
    if (access(argv[0].c_str(), X_OK) != 0) return false;
    std::vector<char*> args;
    // argv is the function's own copy, so these pointers are writable and stay valid until the
    // spawn is done.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR waits again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

CLoopMount::CLoopMount(Kind kind, std::uint64_t imageBytes, const std::string& imageFolder) {
    m_mounted = Mount(kind, imageBytes, imageFolder);
}

bool CLoopMount::Mount(Kind kind, std::uint64_t imageBytes, const std::string& imageFolder) {
    m_image = (imageFolder.empty() ? m_imageDir.path() : imageFolder) + "/fs.img";
    const int image = open(m_image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate sets the size without writing any data, which is what makes the image sparse.
    if (image < 0 || ftruncate(image, static_cast<off_t>(imageBytes)) != 0) {
        m_why = "cannot make the image: " + std::string(strerror(errno));
        if (image >= 0) close(image);
        return false;
    }
    close(image);
    // The lazy options let mkfs skip zeroing the inode tables and the journal, which keeps an ext4
    // image quick to make and small on disk.
    const bool made = kind == Kind::Exfat ? RunQuietly({"/usr/sbin/mkfs.exfat", m_image})
                                          : RunQuietly({"/usr/sbin/mkfs.ext4", "-q", "-F", "-E",
                                                        "lazy_itable_init=1,lazy_journal_init=1", m_image});
    if (!made) {
        m_why = "mkfs refused";
        return false;
    }

    // Tests running side by side may be handed the same free device: the one that loses tries the next.
    std::string device;
    int attachError = 0;
    // LOOP_CTL_GET_FREE names a free device but does not reserve it. If another process attaches
    // to it first, LOOP_CONFIGURE fails with EBUSY and a new number is asked for, up to 20 times;
    // other errors end the loop.
    for (int attempt = 0; attempt < 20 && m_loopFd < 0; ++attempt) {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
        // Saved before close(), which may change errno.
        attachError = errno;
        if (control >= 0) close(control);
        if (number < 0) break;
        device = "/dev/loop" + std::to_string(number);
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int backing = open(m_image.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        // Detached by the kernel once the file system and this descriptor let go of it.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        const bool attached = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_CONFIGURE, &config) == 0;
        attachError = errno;
        // An attached device holds its own reference to the image, so this descriptor is no longer
        // needed.
        if (backing >= 0) close(backing);
        if (attached) {
            // Must stay open: with autoclear set, closing the last descriptor before the mount
            // would detach the device again.
            m_loopFd = loop;
        } else if (loop >= 0) {
            close(loop);
        }
        if (!attached && attachError != EBUSY) break;
    }
    if (m_loopFd < 0) {
        m_why = "cannot attach a loop device: " + std::string(strerror(attachError));
        return false;
    }
    const bool mounted = kind == Kind::Exfat
                             ? RunQuietly({"/usr/sbin/mount.exfat-fuse", device, m_mountDir.path()})
                             : mount(device.c_str(), m_mountDir.path().c_str(), "ext4", 0, nullptr) == 0;
    if (!mounted) m_why = "cannot mount " + device;
    return mounted;
}

// A plain unmount fails while something still uses the mount; MNT_DETACH then takes it out of the
// folder tree at once and completes when the last user is gone.
CLoopMount::~CLoopMount() {
    // The contents go with the image: the mount folder is empty once unmounted.
    if (m_mounted && umount2(m_mountDir.path().c_str(), 0) != 0)
        umount2(m_mountDir.path().c_str(), MNT_DETACH);
    // Comes after the unmount, so that this close can be the last use of the device and trigger
    // its autoclear.
    if (m_loopFd >= 0) close(m_loopFd);
}

}  // namespace testsupport
