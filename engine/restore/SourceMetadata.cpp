#include "engine/restore/SourceMetadata.h"

#include <sys/stat.h>

#include <cstdint>

const CSourceMetadata* CManifestMetadata::Find(const std::string& copy, const std::string& stamp) {
    const std::size_t nameSlash = copy.rfind('/');
    const std::size_t typeSlash =
        nameSlash == std::string::npos || nameSlash == 0 ? std::string::npos : copy.rfind('/', nameSlash - 1);
    if (typeSlash == std::string::npos) return nullptr;
    const std::string setFolder = copy.substr(0, typeSlash + 1);
    auto [it, fresh] = m_sets.try_emplace(setFolder);
    if (fresh)
        ReadManifest(
            setFolder, stamp,
            [&](const CManifestEntry& entry) {
                if (entry.hasMetadata) it->second.emplace(entry.row.backupPath, entry.metadata);
            },
            nullptr);
    const auto found = it->second.find(copy.substr(typeSlash + 1));
    return found == it->second.end() ? nullptr : &found->second;
}

void ApplySourceMetadata(int fd, const CSourceMetadata& source, bool asRoot) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    mode_t mode = source.mode & 07777;
    // The manifest is on the backup disk, which others may write: a set-ID bit comes back only when
    // the copy kept it too (a copy owned by its file's owner), never from the manifest's word alone,
    // which would let whoever edits it hand out set-ID files to any owner of its choosing.
    // Nor does it open the file to writers the copy kept out.
    mode &= ~static_cast<mode_t>((S_ISUID | S_ISGID | S_IWGRP | S_IWOTH) & ~(st.st_mode & 07777));
    const bool ownerRight = st.st_uid == source.owner && st.st_gid == source.group;
    const bool chowned =
        source.hasOwner && asRoot && !ownerRight && ::fchown(fd, source.owner, source.group) == 0;
    if (!source.hasOwner || !(ownerRight || chowned)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // An unchanged mode is not set again: that would reset an ACL's mask. A chown drops the set-ID
    // bits, so after one the mode is set again.
    if ((st.st_mode & 07777) != mode || chowned) ::fchmod(fd, mode);
    const std::int64_t copyNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (copyNs != source.writtenNs) {
        std::int64_t seconds = source.writtenNs / 1000000000;
        std::int64_t nanos = source.writtenNs % 1000000000;
        if (nanos < 0) {
            nanos += 1000000000;
            --seconds;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanos)}};
        ::futimens(fd, times);
    }
}
