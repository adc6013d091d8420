#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

class CRegistryHive;

// What the companion service's last backup run did, as it stores it in the hive after each run and
// the window reads it: one value, so a reader never sees the end of one run beside the counts of
// another (the hive replaces a value atomically). The text is
// "%Y-%m-%d %H:%M:%S;copied;problems;linked;bytes written", the end in local time. Services before
// links were made wrote only the first three fields; such a text is still read, without the last two.
inline constexpr const char* kLastBackupResultName = "LastBackupResult";

struct CBackupResultRecord {
    TimeSeconds end = 0;
    std::int64_t copied = 0;
    std::int64_t problems = 0;
    // Of the copies, how many were hard links to an earlier set's copy, and the bytes the run wrote.
    struct CWritten {
        std::int64_t linked = 0;
        std::uint64_t bytes = 0;
        friend bool operator==(const CWritten&, const CWritten&) = default;
    };
    // nullopt for a result stored in the old three-field form.
    std::optional<CWritten> written;
    friend bool operator==(const CBackupResultRecord&, const CBackupResultRecord&) = default;
};

std::string FormatBackupResult(const CBackupResultRecord& record);
// nullopt for anything that is not exactly such a text (copied, problems and linked of at most nine
// digits each, bytes of at most nineteen; never more linked than copied).
std::optional<CBackupResultRecord> ParseBackupResult(std::string_view text);

// nullopt when nothing usable is stored.
std::optional<CBackupResultRecord> ReadLastBackupResult(const CRegistryHive& hive);
// True on success.
bool RecordLastBackupResult(const CRegistryHive& hive, const CBackupResultRecord& record);

// A byte count as people read it: "0 bytes", "1 byte", "999 bytes", then one decimal of kB, MB, GB,
// TB, PB or EB (powers of 1000, rounded half up): "12.3 MB".
std::string ByteCountText(std::uint64_t bytes);

// "Last backup: <end> — N copied (L linked), 12.3 MB written, M problems" (one problem is
// "1 problem"), as the window and the service's status show it; a result in the old form has no
// links or bytes to say: "Last backup: <end> — N copied, M problems".
std::string LastBackupLine(const CBackupResultRecord& record);
