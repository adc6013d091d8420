#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileCopyFallback.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "platform/StagedCopy.h"

namespace {

// The whole-file copies by path, over the one staged-copy implementation.
CopyResult CopyFile(const std::string& source, const std::string& target, bool replace, bool allowUnnamed) {
    const std::string base = BaseName(target);
    const CTargetFolder folder(DirName(target));
    CStagedCopy copy;
    // The source is judged first, as the callers expect: an unreadable source is reported as such
    // even where the target folder is missing.
    if (base.empty() || base == "." || base == "..") {
        const CTargetFolder none;
        CopyResult r = copy.Stage(source, none, false, base, allowUnnamed);
        return r.status == CopyStatus::SourceUnreadable ? r : CopyResult{CopyStatus::Failed, EINVAL};
    }
    // A taken name is known before any data is copied; the final link still checks again.
    struct stat existing {};
    if (!replace && folder.ok() &&
        ::fstatat(folder.fd(), base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // The source is still judged first.
        CopyResult r = copy.Stage(source, CTargetFolder(), false, base, allowUnnamed);
        return r.status == CopyStatus::SourceUnreadable ? r : CopyResult{CopyStatus::TargetExists, EEXIST};
    }
    const CopyResult staged = copy.Stage(source, folder, false, base, allowUnnamed);
    if (!staged.ok()) return staged;
    return replace ? copy.ReplaceAs(base) : copy.LinkAs(base);
}

}  // namespace

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target) {
    return CopyFile(source, target, false, true);
}

CopyResult CopyFileReplace(const std::string& source, const std::string& target) {
    return CopyFile(source, target, true, true);
}

CopyResult CopyFileNoReplaceViaHiddenName(const std::string& source, const std::string& target) {
    return CopyFile(source, target, false, false);
}

CopyResult CopyFileReplaceViaHiddenName(const std::string& source, const std::string& target) {
    return CopyFile(source, target, true, false);
}
