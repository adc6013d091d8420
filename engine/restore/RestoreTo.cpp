#include "engine/restore/RestoreTo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/restore/BackupCopy.h"
#include "engine/restore/RestoreTargets.h"
#include "engine/restore/SourceMetadata.h"
#include "platform/StagedCopy.h"
#include "platform/UniqueFd.h"

namespace {

// The parts of `relative` between its slashes.
std::vector<std::string> PartsOf(std::string_view relative) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t slash = relative.find('/');
        parts.emplace_back(relative.substr(0, slash));
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

std::string CanonicalPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Opens the folder a restore writes into, or says why it cannot be used.
CFd OpenFolder(const CRestoreToRequest& request, std::string& message) {
    const std::string& folder = request.folder;
    CFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0)
            message = kTargetMissingText + folder;
        else if (S_ISLNK(st.st_mode))
            message = kTargetLinkText + folder;
        else if (!S_ISDIR(st.st_mode))
            message = kTargetNotFolderText + folder;
        else
            message = kTargetReadOnlyText + folder + " (" + std::strerror(errno) + ")";
        return CFd();
    }
    // Restoring into the sets would mix restored files with copies, and a later run's copies with
    // the restored files. The open folder's own path is compared, so no spelling of it slips by.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
    const std::string real = CanonicalPath(opened);
    const std::string backup = CanonicalPath(request.backupFolder);
    if (!backup.empty() && (real == backup || IsInsideFolder(real, backup))) {
        message = kTargetInBackupText + folder;
        return CFd();
    }
    struct statvfs vfs {};
    if ((::fstatvfs(fd.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) ||
        ::faccessat(AT_FDCWD, opened.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        message = kTargetReadOnlyText + folder;
        return CFd();
    }
    return fd;
}

// The folders below the target, made and opened without following links, each opened once.
class CFolderTree {
public:
    // `backupFolder`: a folder below the target that is the backup folder itself (the target holds
    // it) is never written into.
    CFolderTree(int rootFd, const std::string& backupFolder)
        : m_root("/proc/self/fd/" + std::to_string(rootFd)) {
        struct stat st {};
        if (!backupFolder.empty() && ::stat(backupFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            m_backup = {st.st_dev, st.st_ino};
    }
    bool ok() const { return m_root.ok(); }
    // The folder `relative` ("" for the target itself); null with errno set when it cannot be had.
    const CTargetFolder* Folder(const std::string& relative, bool make) {
        if (relative.empty()) return &m_root;
        if (auto it = m_open.find(relative); it != m_open.end()) return &it->second;
        // A folder not there when counting is not looked for again for each of its files.
        if (!make && m_missing.count(relative) != 0) {
            errno = ENOENT;
            return nullptr;
        }
        const std::size_t slash = relative.rfind('/');
        const CTargetFolder* parent =
            Folder(slash == std::string::npos ? std::string() : relative.substr(0, slash), make);
        if (parent == nullptr) return nullptr;
        CTargetFolder sub =
            parent->Subfolder(slash == std::string::npos ? relative : relative.substr(slash + 1), make);
        if (!sub.ok()) {
            if (!make) m_missing.insert(relative);
            errno = sub.error();
            return nullptr;
        }
        struct stat st {};
        if (m_backup && ::fstat(sub.fd(), &st) == 0 && st.st_dev == m_backup->first &&
            st.st_ino == m_backup->second) {
            m_missing.insert(relative);
            m_intoBackup.insert(relative);
            errno = EPERM;
            return nullptr;
        }
        return &m_open.emplace(relative, std::move(sub)).first->second;
    }

    // Whether `relative`, or a folder above it, is the backup folder.
    bool IntoBackup(const std::string& relative) const {
        for (const std::string& f : m_intoBackup)
            if (relative == f || relative.starts_with(f + "/")) return true;
        return false;
    }

private:
    CTargetFolder m_root;
    std::optional<std::pair<dev_t, ino_t>> m_backup;
    std::unordered_set<std::string> m_intoBackup;
    std::unordered_map<std::string, CTargetFolder> m_open;
    std::unordered_set<std::string> m_missing;
};

// One item as it goes below the folder: its folder and name there, or why it cannot go.
struct CPlanned {
    std::string folder;
    std::string name;
    std::string refusal;
};

CPlanned Plan(const CRestoreToItem& item, const std::vector<std::string>& sourceFolders) {
    CPlanned planned;
    if (!IsRestorableTarget(item.filePath, item.copy)) {
        planned.refusal = kNotPlainPathReason;
        return planned;
    }
    const std::string below = PathBelowTarget(item.filePath, sourceFolders);
    if (below.empty()) {
        planned.refusal = kUnknownSourceReason;
        return planned;
    }
    const std::size_t slash = below.rfind('/');
    planned.folder = slash == std::string::npos ? std::string() : below.substr(0, slash);
    planned.name = slash == std::string::npos ? below : below.substr(slash + 1);
    return planned;
}

std::string Shown(const std::string& folder, const CPlanned& planned) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + (planned.folder.empty() ? planned.name : planned.folder + "/" + planned.name);
}

std::int64_t NsOf(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

CSourceLook LookOf(const struct stat& st) {
    return CSourceLook{st.st_mode,
                       static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_blocks),
                       static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino),
                       NsOf(st.st_atim),
                       NsOf(st.st_mtim),
                       NsOf(st.st_ctim)};
}

// What stands under the name: 0 nothing, 1 a file (or link, or anything not a folder), 2 a folder.
int WhatStands(const CTargetFolder& folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

}  // namespace

std::string PathBelowTarget(const std::string& filePath, const std::vector<std::string>& sourceFolders) {
    std::string_view best;
    for (const std::string& folder : sourceFolders) {
        std::string_view f(folder);
        while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
        if (IsInsideFolder(filePath, f) && f.size() > best.size()) best = f;
    }
    if (best.empty()) return {};
    const std::string_view rest = std::string_view(filePath).substr(best == "/" ? 1 : best.size() + 1);
    const std::size_t slash = best.rfind('/');
    const std::string_view last = best.substr(slash + 1);
    // The root has no last part: its files go straight below the folder.
    std::string below = last.empty() ? std::string(rest) : std::string(last) + "/" + std::string(rest);
    for (const std::string& part : PartsOf(below))
        if (part.empty() || part == "." || part == "..") return {};
    return below;
}

CRestoreToReport RestoreToFolder(const CRestoreToRequest& request, const RestoreToProgress& progress,
                                 const std::atomic<int>* abortFlag) {
    CRestoreToReport report;
    report.files = request.items.size();
    const CFd root = OpenFolder(request, report.folderError);
    if (!root.ok()) return report;
    CFolderTree tree(root.get(), request.backupFolder);
    if (!tree.ok()) {
        report.folderError = kTargetMissingText + request.folder;
        return report;
    }
    std::vector<CPlanned> plan;
    plan.reserve(request.items.size());
    // Two files bound for one place (source folders with the same last part, or one file chosen from
    // two sets): the first goes there, the next is not restored over it.
    std::unordered_set<std::string> places;
    for (const CRestoreToItem& item : request.items) {
        plan.push_back(Plan(item, request.sourceFolders));
        CPlanned& planned = plan.back();
        if (planned.refusal.empty() && !places.insert(planned.folder + "/" + planned.name).second)
            planned.refusal = kSamePlaceText;
    }

    // The question before overwriting needs the count before anything is written: what stands under
    // each name (see WhatStands) is looked at once, here.
    std::vector<char> exists(plan.size(), 0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].refusal.empty()) continue;
        const CTargetFolder* folder = tree.Folder(plan[i].folder, false);
        exists[i] = static_cast<char>(folder != nullptr ? WhatStands(*folder, plan[i].name) : 0);
        if (exists[i] == 1) ++report.existing;
    }
    if (report.existing > 0 && request.existing == EExistingFiles::Refuse) {
        report.stoppedForExisting = true;
        return report;
    }

    std::uint64_t bytes = 0;
    CManifestMetadata metadata;
    CBackupCopyReader copies;
    const bool asRoot = ::geteuid() == 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (abortFlag != nullptr && abortFlag->load() != 0) {
            report.cancelled = true;
            break;
        }
        const CPlanned& planned = plan[i];
        const CRestoreToItem& item = request.items[i];
        auto fail = [&](const std::string& reason) {
            report.failed.push_back(Shown(request.folder, planned) + ": " + reason);
        };
        if (!planned.refusal.empty()) {
            report.failed.push_back(item.filePath + ": " + planned.refusal);
        } else if (exists[i] == 1 && request.existing == EExistingFiles::Skip) {
            ++report.skipped;
        } else if (const CTargetFolder* folder = tree.Folder(planned.folder, true); folder == nullptr) {
            if (errno == ENOSPC) {
                report.folderError = kDiskFullText + Shown(request.folder, planned);
                break;
            }
            fail(tree.IntoBackup(planned.folder)       ? kIntoBackupReason
                 : errno == ENOTDIR || errno == EEXIST ? kFileInTheWayReason
                                                       : std::strerror(errno));
        } else if (exists[i] == 2) {
            fail(kFolderInTheWayReason);
        } else {
            struct stat st {};
            const CFd copy(copies.Open(item.copy, item.stamp, &st));
            CStagedCopy staged;
            CopyResult result{CopyStatus::SourceUnreadable, errno};
            // Staged from the descriptor just opened, with what its open saw: no second open, and
            // no second look before the copy (the one after it still catches a change).
            if (copy.ok()) {
                const CSourceLook look = LookOf(st);
                result = staged.StageFrom(copy.get(), *folder, true, planned.name, &look);
            }
            if (result.ok()) {
                if (const CSourceMetadata* source = metadata.Find(item.copy, item.stamp))
                    ApplySourceMetadata(staged.fd(), *source, asRoot);
                // A free name is taken without replacing; a file there (counted, or appeared since)
                // is replaced only when the answer was to overwrite.
                const bool overwrite = request.existing == EExistingFiles::Overwrite;
                result = exists[i] == 1 ? staged.ReplaceAs(planned.name) : staged.LinkAs(planned.name);
                if (result.status == CopyStatus::TargetExists && overwrite)
                    result = staged.ReplaceAs(planned.name);
            }
            if (result.ok()) {
                ++report.restored;
                bytes += static_cast<std::uint64_t>(st.st_size);
            } else if (result.error == ENOSPC || result.error == EDQUOT) {
                report.folderError = kDiskFullText + Shown(request.folder, planned);
                break;
            } else if (result.status == CopyStatus::TargetExists) {
                ++report.existing;
                ++report.skipped;
            } else {
                fail(result.status == CopyStatus::SourceUnreadable
                         ? std::string(kCopyUnreadableReason)
                         : std::string(std::strerror(result.error)));
            }
        }
        if (progress) progress(i + 1, plan.size(), bytes);
    }
    // One flush for the whole restore: a flush per file would cost more than the copying.
    ::syncfs(root.get());
    return report;
}

std::string RestoreToSummary(const CRestoreToReport& report, const std::string& folder) {
    if (!report.folderError.empty() && report.restored == 0) return report.folderError;
    std::string text = "Restored " + std::to_string(report.restored) + " of " + std::to_string(report.files) +
                       " files into " + folder;
    if (report.stoppedForExisting)
        return "Nothing restored: " + std::to_string(report.existing) + " files exist in " + folder +
               " already (overwrite them or skip them)";
    if (report.skipped > 0) text += ", " + std::to_string(report.skipped) + " existing files kept";
    if (!report.failed.empty()) text += ", " + std::to_string(report.failed.size()) + " failed";
    if (report.cancelled) text += ", cancelled";
    if (!report.folderError.empty()) text += "; " + report.folderError;
    return text;
}
