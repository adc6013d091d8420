#pragma once

#include <string>
#include <vector>

#include "settings/TypeEntries.h"

// The settings file in the app folder, beside the executable.
inline constexpr const char* kSupportIniName = "Support.ini";

// The settings of Support.ini in the app folder `appFolder` that the window sets and the service's
// switches set the same way.

// The stored BackupFolder, as the user entered it; empty when none is stored.
std::string ReadBackupFolder(const std::string& appFolder);

// Stores `folder` as BackupFolder. True on success.
bool StoreBackupFolder(const std::string& appFolder, const std::string& folder);

// The type entries with the ticks of the stored ServiceSupport, as the window's type tree starts.
std::vector<CTypeEntry> ReadTypeTree(const std::string& appFolder);

// Stores the patterns of the ticked entries as ServiceSupport. True on success.
bool StoreServiceSupport(const std::string& appFolder, const std::vector<CTypeEntry>& entries);

// Whether a run links files unchanged since an earlier set instead of copying them again
// (LinkUnchanged; 1 when absent or not a number, 0 only when stored as 0).
bool ReadLinkUnchanged(const std::string& appFolder);

// Stores LinkUnchanged as 1 or 0. True on success.
bool StoreLinkUnchanged(const std::string& appFolder, bool link);

// Where the catalogue is (Catalogue): empty for db.sqlite in the working folder, or
// postgresql:<connection string> for a shared server. Empty when absent.
std::string ReadCatalogueSetting(const std::string& appFolder);

// Stores Catalogue. True on success.
bool StoreCatalogueSetting(const std::string& appFolder, const std::string& value);

// The name this machine's rows carry in a shared catalogue (HostName): the machine's host name
// when absent or empty.
std::string ReadHostName(const std::string& appFolder);
