#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

class CRegistryHive;

// What the companion service's last backup run did, as it stores it in the hive after each run and
// the window reads it: one value, so a reader never sees the end of one run beside the counts of
// another (the hive replaces a value atomically). The text is "%Y-%m-%d %H:%M:%S;copied;problems",
// the end in local time.
inline constexpr const char* kLastBackupResultName = "LastBackupResult";

struct CBackupResultRecord {
    TimeSeconds end = 0;
    std::int64_t copied = 0;
    std::int64_t problems = 0;
    friend bool operator==(const CBackupResultRecord&, const CBackupResultRecord&) = default;
};

std::string FormatBackupResult(const CBackupResultRecord& record);
// nullopt for anything that is not exactly such a text (counts of at most nine digits each).
std::optional<CBackupResultRecord> ParseBackupResult(std::string_view text);

// nullopt when nothing usable is stored.
std::optional<CBackupResultRecord> ReadLastBackupResult(const CRegistryHive& hive);
// True on success.
bool RecordLastBackupResult(const CRegistryHive& hive, const CBackupResultRecord& record);

// "Last backup: <end> — N copied, M problems" (one problem is "1 problem"), as the window and
// the service's status show it.
std::string LastBackupLine(const CBackupResultRecord& record);
