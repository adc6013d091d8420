#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where recovery, rebuild and verify write their report lines, and how far they are.
using CRecoveryLog = std::function<void(const std::string&)>;
// Sets (or bytes, for verify) done so far of the total.
using CRecoveryProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Problems named one by one per manifest or set; past this, only their number.
inline constexpr std::uint64_t kProblemsNamed = 10;

// What mending or rebuilding a catalogue from a backup folder did.
struct CRecoveryReport {
    bool folderRead = true;           // the backup folder could be listed
    std::uint64_t sets = 0;           // backup sets looked at
    std::uint64_t rowsAdded = 0;      // rows inserted
    std::uint64_t rowsThere = 0;      // copies whose row the catalogue had already
    std::uint64_t copiesMissing = 0;  // lines whose copy is not in the set (never named, or lost)
    std::uint64_t badLines = 0;       // manifest lines skipped as unreadable or unsafe
    std::uint64_t setsWithoutManifest = 0;
    std::uint64_t rowsFromNames = 0;  // rows of sets without a manifest, made from folder names
    std::uint64_t insertsFailed = 0;
    bool aborted = false;  // a rebuild stopped early when asked to
};

// The log line that sums up a rebuild or a recovery.
std::string DescribeRecovery(const CRecoveryReport& report);
