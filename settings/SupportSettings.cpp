/*
 * Reads and writes single keys of the Support section in Support.ini. Each call opens its own
 * profile through SupportIni, so nothing is held here between calls. The type tree is put together
 * from two sources: the numbered entries give the texts, and the ServiceSupport value gives the
 * ticks.
 */
#include "settings/SupportSettings.h"

#include <unistd.h>

#include <climits>
#include <utility>

#include "platform/Path.h"
#include "settings/ProfileFile.h"

namespace {

CProfileFile SupportIni(const std::string& appFolder) {
    CProfileFile profile(WithTrailingSlash(appFolder) + kSupportIniName);
    profile.SetSection("Support");
    return profile;
}

}  // namespace

std::string ReadBackupFolder(const std::string& appFolder) {
    return SupportIni(appFolder).ReadString("BackupFolder", "");
}

bool StoreBackupFolder(const std::string& appFolder, const std::string& folder) {
    return SupportIni(appFolder).WriteString("BackupFolder", folder);
}

bool ReadLinkUnchanged(const std::string& appFolder) {
    // Compared as text, so "00" or "no" counts as on, just as an absent key does.
    return SupportIni(appFolder).ReadString("LinkUnchanged", "1") != "0";
}

bool StoreLinkUnchanged(const std::string& appFolder, bool link) {
    return SupportIni(appFolder).WriteString("LinkUnchanged", link ? "1" : "0");
}

std::vector<CTypeEntry> ReadTypeTree(const std::string& appFolder) {
    std::vector<CTypeEntry> entries;
    for (std::string& text : ReadTypeEntries(WithTrailingSlash(appFolder)))
        entries.push_back(CTypeEntry{std::move(text), false});
    // Every entry starts unticked and this call only adds ticks, so an empty ServiceSupport leaves
    // the whole tree unticked.
    ApplyServiceSupport(entries, SupportIni(appFolder).ReadString("ServiceSupport", ""));
    return entries;
}

bool StoreServiceSupport(const std::string& appFolder, const std::vector<CTypeEntry>& entries) {
    return SupportIni(appFolder).WriteString("ServiceSupport", BuildServiceSupport(entries));
}

std::string ReadCatalogueSetting(const std::string& appFolder) {
    return SupportIni(appFolder).ReadString("Catalogue", "");
}

bool StoreCatalogueSetting(const std::string& appFolder, const std::string& value) {
    return SupportIni(appFolder).WriteString("Catalogue", value);
}

std::string ReadHostName(const std::string& appFolder) {
    std::string name = SupportIni(appFolder).ReadString("HostName", "");
    if (!name.empty()) return name;
    // gethostname may leave a cut name without a terminator; the zeroed last byte, kept out of the
    // size passed, ends it. If the call fails, the name stays empty.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) == 0) name = buffer;
    return name;
}
