#include "settings/BackupResult.h"

#include "settings/Registry.h"

namespace {

constexpr const char* kEndFormat = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t kMaxCountDigits = 9;

std::optional<std::int64_t> ParseCount(std::string_view text) {
    if (text.empty() || text.size() > kMaxCountDigits) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string FormatBackupResult(const CBackupResultRecord& record) {
    return FormatLocalTime(record.end, kEndFormat) + ";" + std::to_string(record.copied) + ";" +
           std::to_string(record.problems);
}

std::optional<CBackupResultRecord> ParseBackupResult(std::string_view text) {
    const std::size_t first = text.find(';');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find(';', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view stamp = text.substr(0, first);
    const std::optional<TimeSeconds> end = ParseLocalTime(stamp, kEndFormat);
    // strptime takes single digits and blanks too; only the form the service writes is a stamp.
    if (!end || FormatLocalTime(*end, kEndFormat) != stamp) return std::nullopt;
    const std::optional<std::int64_t> copied = ParseCount(text.substr(first + 1, second - first - 1));
    const std::optional<std::int64_t> problems = ParseCount(text.substr(second + 1));
    if (!copied || !problems) return std::nullopt;
    return CBackupResultRecord{*end, *copied, *problems};
}

std::optional<CBackupResultRecord> ReadLastBackupResult(const CRegistryHive& hive) {
    return ParseBackupResult(hive.ReadRegString(kConfigKey, kLastBackupResultName));
}

bool RecordLastBackupResult(const CRegistryHive& hive, const CBackupResultRecord& record) {
    return hive.WriteRegString(kConfigKey, kLastBackupResultName, FormatBackupResult(record));
}

std::string LastBackupLine(const CBackupResultRecord& record) {
    return "Last backup: " + FormatLocalTime(record.end, "%Y-%m-%d %H:%M:%S") + " \u2014 " +
           std::to_string(record.copied) + " copied, " + std::to_string(record.problems) +
           (record.problems == 1 ? " problem" : " problems");
}
