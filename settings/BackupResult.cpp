/*
 * Turns the result of a backup run into one text value in the hive, reads it back and words it for
 * display. FormatBackupResult and ParseBackupResult mirror each other, so a change to the field
 * order, the separator or the stamp's format must be made in both. Parsing is strict: one bad
 * field rejects the whole text, and ReadLastBackupResult then reports no result.
 */
#include "settings/BackupResult.h"

#include <array>
#include <vector>

#include "settings/Registry.h"

namespace {

constexpr const char* kEndFormat = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t kMaxCountDigits = 9;
constexpr std::size_t kMaxByteDigits = 19;  // below 2^64

std::optional<std::uint64_t> ParseNumber(std::string_view text, std::size_t maxDigits) {
    // The digit limit takes the place of an overflow check in the loop: nineteen digits reach at
    // most 10^19 - 1, while 2^64 is about 1.8 * 10^19. Signs and blanks are refused as non-digits.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
    const std::optional<std::uint64_t> value = ParseNumber(text, kMaxCountDigits);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// Empty fields are kept, so "1;;2" gives three fields and a trailing ";" adds an empty one, which
// ParseNumber later refuses. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t end = text.find(';');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return fields;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::string FormatBackupResult(const CBackupResultRecord& record) {
    std::string text = FormatLocalTime(record.end, kEndFormat) + ";" + std::to_string(record.copied) + ";" +
                       std::to_string(record.problems);
    // A result without these numbers is written in the three-field form, so it parses back as
    // equally unknown rather than as zeros.
    if (record.written)
        text += ";" + std::to_string(record.written->linked) + ";" + std::to_string(record.written->bytes);
    return text;
}

std::optional<CBackupResultRecord> ParseBackupResult(std::string_view text) {
    // Longer than the longest result (a stamp, four counts of their most digits): not split at all.
    if (text.size() > 19 + 3 * kMaxCountDigits + kMaxByteDigits + 4) return std::nullopt;
    const std::vector<std::string_view> fields = SplitFields(text);
    // Four fields are no valid form: links and bytes come together or not at all.
    if (fields.size() != 3 && fields.size() != 5) return std::nullopt;
    const std::string_view stamp = fields[0];
    const std::optional<TimeSeconds> end = ParseLocalTime(stamp, kEndFormat);
    // strptime takes single digits and blanks too; only the form the service writes is a stamp.
    if (!end || FormatLocalTime(*end, kEndFormat) != stamp) return std::nullopt;
    const std::optional<std::int64_t> copied = ParseCount(fields[1]);
    const std::optional<std::int64_t> problems = ParseCount(fields[2]);
    if (!copied || !problems) return std::nullopt;
    CBackupResultRecord record{*end, *copied, *problems, std::nullopt};
    if (fields.size() == 5) {
        const std::optional<std::int64_t> linked = ParseCount(fields[3]);
        const std::optional<std::uint64_t> bytes = ParseNumber(fields[4], kMaxByteDigits);
        // The links are some of the copies; a text saying otherwise was not written by the service.
        if (!linked || !bytes || *linked > *copied) return std::nullopt;
        record.written = CBackupResultRecord::CWritten{*linked, *bytes};
    }
    return record;
}

std::optional<CBackupResultRecord> ReadLastBackupResult(const CRegistryHive& hive) {
    // The stored string is a temporary, which is fine because the parsed record holds numbers only
    // and no views into it.
    return ParseBackupResult(hive.ReadRegString(kConfigKey, kLastBackupResultName));
}

bool RecordLastBackupResult(const CRegistryHive& hive, const CBackupResultRecord& record) {
    return hive.WriteRegString(kConfigKey, kLastBackupResultName, FormatBackupResult(record));
}

std::string ByteCountText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 6> kUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Each pass tries the next larger unit: 12345 gives 123 tenths of a kB, "12.3 kB". 999950
    // rounds to 10000 tenths of a kB, so it moves on to MB, where 9 tenths round up to 10, "1.0
    // MB". The loop has to end at EB, since the next unit, 10^21, would overflow 64 bits.
    std::uint64_t unit = 1000;
    for (std::size_t i = 0;; ++i, unit *= 1000) {
        // Tenths of the unit, rounded half up, without multiplying the count (it may be near 2^64).
        const std::uint64_t tenths = bytes / (unit / 10) + (bytes % (unit / 10) >= unit / 20 ? 1 : 0);
        // 999.95 kB reads as 1.0 MB, not as 1000.0 kB.
        if (tenths < 10000 || i + 1 == kUnits.size())
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[i];
    }
}

std::string LastBackupLine(const CBackupResultRecord& record) {
    std::string line = "Last backup: " + FormatLocalTime(record.end, "%Y-%m-%d %H:%M:%S") + " \u2014 " +
                       std::to_string(record.copied) + " copied";
    if (record.written)
        line += " (" + std::to_string(record.written->linked) + " linked), " +
                ByteCountText(record.written->bytes) + " written";
    return line + ", " + std::to_string(record.problems) + (record.problems == 1 ? " problem" : " problems");
}
