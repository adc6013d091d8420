#pragma once

#include <string>
#include <vector>

#include "engine/manifest/RecoveryReport.h"
#include "platform/DirListing.h"

// Whether `name` has the shape of a backup stamp, "%Y-%m-%d %H-%M-%S".
bool IsStampName(const std::string& name);

// Whether the listed entry is a folder (a link to one is not).
bool IsFolderEntry(int dirFd, const DirEntry& entry);

// The backup sets of `backupFolder` (ending in "/"): its folders whose names are backup stamps,
// oldest first. False when the folder cannot be listed.
bool ListBackupSets(const std::string& backupFolder, std::vector<std::string>& stamps);

// `folder` with a trailing "/" into `backupFolder` and its sets into `stamps`; when it cannot be
// listed, says why on `log` and returns false.
bool ReadBackupSets(const std::string& folder, const CRecoveryLog& log, std::string& backupFolder,
                    std::vector<std::string>& stamps);
