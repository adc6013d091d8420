#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ContentHash.h"
#include "platform/FileOps.h"

// A folder that copies are staged in and named in, opened once: a run puts thousands of copies into
// one type folder and should not look its path up for each of them.
class CTargetFolder {
public:
    CTargetFolder() = default;
    // Opens `path` (links followed). ok() tells whether it is a folder that could be opened.
    explicit CTargetFolder(const std::string& path);
    // The folder `name` inside this one, made first when `make` is set (one that is there already
    // is no failure). A symbolic link under that name is not followed: the result is then not ok(),
    // so a link planted where this program makes its own folders cannot send copies elsewhere.
    CTargetFolder Subfolder(const std::string& name, bool make) const;
    ~CTargetFolder();
    CTargetFolder(CTargetFolder&& other) noexcept;
    CTargetFolder& operator=(CTargetFolder&& other) noexcept;
    CTargetFolder(const CTargetFolder&) = delete;
    CTargetFolder& operator=(const CTargetFolder&) = delete;

    // Asks the folder's file system, once, whether it keeps extended attributes or ACLs at all.
    // Where it keeps neither (exFAT and FAT sticks), the copies made into this folder from then on
    // save the call that lists their source's attributes. Until asked, every copy lists them.
    void LearnWhetherAttributesAreKept();
    // False only once asked and the file system keeps neither.
    bool KeepsAttributes() const { return m_keepsAttributes; }
    // False once a copy found that the folder's file system makes no unnamed files: the copies
    // after it go straight to a hidden name instead of asking again.
    bool TakesUnnamedFiles() const { return !m_unnamedRefused.load(std::memory_order_relaxed); }
    void NoteUnnamedRefused() const { m_unnamedRefused.store(true, std::memory_order_relaxed); }

    // From now on the copies named in this folder are closed by the next copy staged into it,
    // or at CloseNamedCopies(), instead of by the thread that names them: closing a file just
    // written costs that thread nearly what naming it does, and a run names its copies on one
    // thread while several stage them.
    void CloseNamedCopiesLater() const;
    // Closes the named copies still open and closes the copies named from now on at once again.
    void CloseNamedCopies() const;
    // Takes the descriptor of a copy just named: closed now, or later where asked for.
    void CloseNamed(int fd) const;
    // Closes the named copies waiting, when enough of them are: on the threads that stage copies.
    void CloseWaitingCopies() const;

    bool ok() const { return m_fd >= 0; }
    int error() const { return m_error; }  // errno of the failed open
    int fd() const { return m_fd; }
    dev_t device() const { return m_device; }

private:
    // Slots taken and emptied without a lock: the naming thread and the staging ones would
    // otherwise wait for each other on it.
    struct CNamedCopies {
        std::array<std::atomic<int>, 64> fds;  // -1 where free
        std::atomic<bool> later{false};
        std::atomic<std::size_t> waiting{0};
        CNamedCopies() {
            for (std::atomic<int>& fd : fds) fd.store(-1, std::memory_order_relaxed);
        }
    };
    // Closes the descriptors waiting; each is taken out of its slot by one thread only.
    void CloseAll() const;

    int m_fd = -1;
    int m_error = EBADF;
    dev_t m_device = 0;
    bool m_keepsAttributes = true;
    // Made with the folder, so that a folder moved keeps the descriptors it holds.
    std::unique_ptr<CNamedCopies> m_named = std::make_unique<CNamedCopies>();
    // Copies on several threads may learn it at once.
    mutable std::atomic<bool> m_unnamedRefused{false};
};

// What a copy holds: its content hash and its size in bytes; and its source's owner and group,
// which a manifest keeps for a restore (the copy itself belongs to whoever made it).
struct CCopyDigest {
    CContentHash hash;
    std::uint64_t size = 0;
    bool hasOwner = false;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// What a scan saw of a source file, handed to the copy so that it takes the mode, size and times from
// there instead of looking again. The look the copy takes once it is made still compares all of them
// with the file it read: a file changed or replaced since the scan gives SourceChanged.
struct CSourceLook {
    std::uint32_t mode = 0;  // st_mode
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // 512-byte blocks held (fewer than the size needs: holes)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t accessedNs = 0;
    std::int64_t writtenNs = 0;
    std::int64_t changedNs = 0;
};

// One copy made in two steps: Stage() writes the complete contents, mode bits and modification
// time into a file of the target folder that has no name yet (O_TMPFILE; where the file system
// lacks it, a hidden temporary name ".quillarc.<name>.<random>.tmp"), and LinkAs()/ReplaceAs() then
// give it its final name. Until then no file shows under any final name; a staged copy that is
// never named is discarded by the destructor, and a failed one at once. A crash can leave a hidden
// temporary at most. Stage and naming may happen on different threads, one after the other.
class CStagedCopy {
public:
    CStagedCopy() = default;
    ~CStagedCopy();
    CStagedCopy(CStagedCopy&& other) noexcept;
    CStagedCopy& operator=(CStagedCopy&& other) noexcept;
    CStagedCopy(const CStagedCopy&) = delete;
    CStagedCopy& operator=(const CStagedCopy&) = delete;

    // Copies `source` into `folder`, which must outlive this copy. With `checkPresence` the source
    // must also pass the file-presence test (a regular file no process holds open for writing), on
    // the very descriptor the copy then reads, so the test and the copy cost one open. `nameHint`
    // shapes the hidden temporary name. SourceUnreadable is reported before any failure of the folder.
    // SourceChanged when the source was written, cut or rewritten while it was copied: the copy is
    // then discarded. Mode bits and times that the target file system refuses do not fail the copy.
    // With `digest`, the copy's content hash and size are worked out too, from the bytes on their
    // way into the copy (or read back from it, where the file system shared the blocks). With `seen`,
    // the source is taken to be what the scan saw until the look after the copy says otherwise.
    CopyResult Stage(const std::string& source, const CTargetFolder& folder, bool checkPresence,
                     const std::string& nameHint, bool allowUnnamed = true, CCopyDigest* digest = nullptr,
                     const CSourceLook* seen = nullptr);

    // As Stage, from a source the caller has open already (for reading; it stays open, its offset
    // moved): a restore holds the backup copy open and need not open it again by a path.
    CopyResult StageFrom(int sourceFd, const CTargetFolder& folder, bool checkPresence,
                         const std::string& nameHint, const CSourceLook* seen = nullptr);

    // Names the staged copy `name` in its folder, never replacing a file: TargetExists when the name
    // is taken, and the copy stays staged so that another name can be tried.
    CopyResult LinkAs(const std::string& name);
    // Names the staged copy `name`, replacing an existing file there atomically. The data is flushed
    // to the disk first, so after a power cut the name holds the old file or the whole new one.
    CopyResult ReplaceAs(const std::string& name);

    // Starts writing the staged data to the disk without waiting for it.
    void StartWriteback() const;

    bool staged() const { return m_fd >= 0; }
    // The staged file, so a caller can set what it knows better (a restore's mode and times) before
    // the file gets its name; -1 when nothing is staged.
    int fd() const { return m_fd; }
    // The staged copy's inode (0 when there is none): a manifest line names it, so a later run
    // knows the copy it would link to is still this one.
    std::uint64_t Inode() const { return m_fd >= 0 ? m_inode : 0; }
    // Removes the staged copy (nothing under a final name is touched).
    void Discard();

private:
    CopyResult StageOpened(int in, const CTargetFolder& folder, bool checkPresence,
                           const std::string& nameHint, bool allowUnnamed, CCopyDigest* digest,
                           const CSourceLook* seen);

    int m_fd = -1;
    int m_dirFd = -1;                         // borrowed from the CTargetFolder
    const CTargetFolder* m_folder = nullptr;  // the folder staged into
    dev_t m_device = 0;                       // the folder's file system
    std::uint64_t m_inode = 0;
    std::string m_hidden;  // the temporary name, when the file system has no unnamed files
};
