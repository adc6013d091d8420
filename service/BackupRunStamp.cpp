/*
 * Turns the last-run moment into text and back with one shared format, and keeps it under one hive
 * key and value name, so reader and writer must change together.
 */
#include "service/BackupRunStamp.h"

#include "settings/Registry.h"

std::string FormatLastRunStamp(TimeSeconds t) {
    return FormatLocalTime(t, kLastRunFormat);
}

std::optional<TimeSeconds> ParseLastRunStamp(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return ParseLocalTime(text, kLastRunFormat);
}

std::optional<TimeSeconds> ReadLastBackupRun(const CRegistryHive& hive) {
    return ParseLastRunStamp(hive.ReadRegString(kConfigKey, kLastBackupRunName));
}

bool RecordBackupRun(const CRegistryHive& hive, TimeSeconds t) {
    return hive.WriteRegString(kConfigKey, kLastBackupRunName, FormatLastRunStamp(t));
}
