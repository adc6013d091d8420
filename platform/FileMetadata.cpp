/*
 * Carries a chosen set of extended attributes from one open file to another: the list of names is
 * fetched, filtered through IsCopiedAttribute, and each value is then read and written in turn,
 * passing over those that fail.
 */
#include "platform/FileMetadata.h"

#include <sys/xattr.h>

#include <cstring>
#include <string>
#include <vector>

bool IsCopiedAttribute(const char* name) {
    // "user." is matched as a prefix, the two ACL names in full.
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

int CopyExtendedAttributes(int fromFd, int toFd) {
    // Most files have no attributes at all: one call on a small buffer tells, without a second one
    // to learn the list's size.
    char small[1024];
    std::vector<char> large;
    const char* names = small;
    ssize_t length = ::flistxattr(fromFd, small, sizeof small);
    if (length < 0 && errno == ERANGE) {
        const ssize_t needed = ::flistxattr(fromFd, nullptr, 0);
        if (needed <= 0) return 0;
        large.resize(static_cast<std::size_t>(needed));
        length = ::flistxattr(fromFd, large.data(), large.size());
        names = large.data();
    }
    if (length <= 0) return 0;
    int copied = 0;
    std::string value;
    // The list is a run of NUL-terminated names: "user.a" takes 7 bytes with its NUL, and the next
    // name starts right after.
    for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
        if (!IsCopiedAttribute(name)) continue;
        ssize_t size = ::fgetxattr(fromFd, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        size = ::fgetxattr(fromFd, name, value.data(), value.size());
        if (size < 0) continue;
        if (::fsetxattr(toFd, name, value.data(), static_cast<std::size_t>(size), 0) == 0) ++copied;
    }
    return copied;
}
