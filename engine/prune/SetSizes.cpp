/*
 * Adds up what one set holds from the status of each listed copy, without opening the copies
 * themselves. A type folder that cannot be opened or listed is passed over, so `read` vouches for
 * the set folder and not for full totals.
 */
#include "engine/prune/SetSizes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "engine/manifest/SetFolder.h"

CSetSize SizeOfSet(const std::string& backupFolder, const std::string& stamp) {
    CSetSize size;
    const CBackupFolderFd backup(backupFolder);
    if (!backup.ok()) return size;
    const CSetFolderFd set(backup, stamp);
    if (!set.ok()) return size;
    size.read = true;
    std::vector<std::string> types;
    if (set.ListTypes(types) != 0) return size;
    for (const std::string& type : types) {
        std::vector<std::string> names;
        const int typeFd = set.TypeFd(type);
        if (typeFd < 0 || set.ListCopies(type, names) != 0) continue;
        for (const std::string& name : names) {
            struct stat st {};
            if (::fstatat(typeFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            ++size.copies;
            size.bytes += static_cast<std::uint64_t>(st.st_size);
            // A 10,000-byte copy with two links adds 10,000 to `bytes` and nothing here.
            if (st.st_nlink == 1) size.ownBytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return size;
}
