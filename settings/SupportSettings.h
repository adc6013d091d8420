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
