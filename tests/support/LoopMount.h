#pragma once

#include <cstdint>
#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

// A file system of its own on a loop device: an image file is made with mkfs, attached to a free
// loop device and mounted on a fresh folder; at destruction it is unmounted and the device detached.
// exFAT is mounted through exfat-fuse, as a desktop mounts a backup stick; ext4 by the kernel. Needs
// root, loop devices and the tools: check ok() and GTEST_SKIP() with why() otherwise.
class CLoopMount {
public:
    enum class Kind { Exfat, Ext4 };
    // The image goes into `imageFolder` (a fresh temporary folder when empty); it is sparse, so a
    // large image costs only what is written to it.
    CLoopMount(Kind kind, std::uint64_t imageBytes, const std::string& imageFolder = "");
    ~CLoopMount();
    CLoopMount(const CLoopMount&) = delete;
    CLoopMount& operator=(const CLoopMount&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& why() const { return m_why; }  // the step that was refused
    const std::string& path() const { return m_mountDir.path(); }

private:
    bool Mount(Kind kind, std::uint64_t imageBytes, const std::string& imageFolder);

    TempDir m_imageDir;
    TempDir m_mountDir;
    std::string m_image;
    int m_loopFd = -1;
    bool m_mounted = false;
    std::string m_why;
};

}  // namespace testsupport
