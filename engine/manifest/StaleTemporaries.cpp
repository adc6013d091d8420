/*
 * Walks the sets of a backup folder, their type folders and the temporaries in them, and unlinks
 * those whose writer is gone. Results are only counted on the way and logged as totals at the end.
 */
#include "engine/manifest/StaleTemporaries.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/manifest/SetFolder.h"
#include "platform/TemporaryOwner.h"

std::uint64_t RemoveStaleTemporaries(const std::string& backupFolder, const CRecoveryLog& log) {
    const CBackupFolderFd backup(backupFolder);
    std::vector<std::string> stamps, types, names;
    // A listing that failed part way still gives stamps to work on; only an empty one ends here.
    if (backup.ListSets(stamps) != 0 && stamps.empty()) return 0;
    std::uint64_t removed = 0, failed = 0;
    int firstError = 0;
    for (const std::string& stamp : stamps) {
        const CSetFolderFd set(backup, stamp);
        if (!set.ok()) continue;
        set.ListTypes(types);
        for (const std::string& type : types) {
            set.ListTemporaries(type, names);
            for (const std::string& name : names) {
                if (OwnerOfTemporary(name) != ETemporaryOwner::Gone) continue;
                // Unlinked by name relative to the type folder's descriptor. A file already gone
                // (ENOENT) counts neither as removed nor as failed.
                if (::unlinkat(set.TypeFd(type), name.c_str(), 0) == 0) {
                    ++removed;
                } else if (errno != ENOENT) {
                    // Kept at once, as later calls overwrite errno; the summary gives this first
                    // reason for all failures.
                    if (failed++ == 0) firstError = errno;
                }
            }
        }
    }
    if (log && removed != 0)
        log("Removed " + std::to_string(removed) + " temporary files that cut-off runs left in " +
            backupFolder);
    if (log && failed != 0)
        log("Unable to remove " + std::to_string(failed) + " temporary files that cut-off runs left in " +
            backupFolder + " (" + std::strerror(firstError) + ")");
    return removed;
}
