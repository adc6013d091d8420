#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

class CRegistryHive;

// The companion service makes up a scheduled slot that passed while nothing backed up, and only such a
// slot. Every way of backing up therefore leaves its mark in one hive value, under the program's key:
// the moment up to which every slot counts as served. It is written
//   - when a backup run ends, whoever ran it: the service's scheduled run (also one cut short by a
//     stop), "ArkelleService -backup-now", and the window's run (RestartService, which the window
//     calls as its run ends). A run under way at a slot serves that slot;
//   - by the service at its first start, when nothing is stored yet: nothing counts as missed before
//     the service first ran.
// The text is local time, "%Y-%m-%d %H:%M:%S"; the hive replaces a value atomically.
inline constexpr const char* kLastBackupRunName = "LastBackupRun";
inline constexpr const char* kLastRunFormat = "%Y-%m-%d %H:%M:%S";

// The stamp text of a moment, and back; nullopt for a text that is not a stamp.
std::string FormatLastRunStamp(TimeSeconds t);
std::optional<TimeSeconds> ParseLastRunStamp(std::string_view text);

// Reads the stored stamp; nullopt when none (or not a stamp) is stored.
std::optional<TimeSeconds> ReadLastBackupRun(const CRegistryHive& hive);
// Stores `t` as the stamp. True on success.
bool RecordBackupRun(const CRegistryHive& hive, TimeSeconds t);
