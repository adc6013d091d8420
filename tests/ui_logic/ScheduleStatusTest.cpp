/*
 * Checks two texts built from stored settings: the status line for the backup schedule with its
 * last result, and the record of that result. Each status case is written into a fresh fixture
 * hive, read with ReadScheduleStatus and turned into text by ScheduleStatusText, so reading and
 * wording are tested as one path. A last result that fails to parse must leave the schedule line
 * as it is. The zone is pinned before times are read or written, so the expected strings hold on
 * machines in other zones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "settings/Registry.h"
#include "tests/ui_logic/UiLogicFixture.h"
#include "ui/logic/ScheduleStatus.h"

using testsupport::UiLogicFixture;

namespace {

using Opt = std::optional<std::string>;

// The stored schedule and last result, and the line the window shows for them. The clock reads
// 2008-06-02 07:37:18 (a Monday), UTC.
struct StatusCase {
    // Becomes the suffix of the test's name, so it must be unique and use letters, digits and
    // underscores alone.
    const char* name;
    // In times, "-1" is no schedule, "0" hourly, "1" daily and "2" weekly. For weekly, date holds
    // a weekday number with 0 for Sunday instead of a start date.
    Opt times, time, date, lastResult;  // nullopt: absent
    std::string shown;
};

class ScheduleStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ScheduleStatusTest, ShowsTheNextSlotAndTheLastResult) {
    const StatusCase& c = GetParam();
    testsupport::ScopedTimeZone utc("UTC");
    UiLogicFixture f;
    f.SetReg("BackupTimes", c.times);
    f.SetReg("BackupTime", c.time);
    f.SetReg("BackupDate", c.date);
    // Absent and empty are different inputs: nullopt writes no file, while "" writes a file
    // holding just the closing zero byte.
    if (c.lastResult) {
        // Written as the file the hive keeps, so texts the hive would refuse to store are read too.
        const std::string folder = f.context.hiveRoot + "/" + kConfigKey + "/" + kLastBackupResultName;
        testsupport::MakeDirs(folder);
        // The closing zero is built with a count because appending the literal "\0" would add
        // nothing.
        testsupport::WriteFile(folder + "/@", *c.lastResult + std::string(1, '\0'));
    }
    const CRegistryHive hive(f.context.hiveRoot);
    // Traced from 07:37:18: daily at 07:00:00 has passed, so it moves to 2008-06-03; hourly from
    // 06:15:00 keeps its minute and comes next at 08:15:00; weekday 0 is the coming Sunday,
    // 2008-06-08.
    EXPECT_EQ(ScheduleStatusText(ReadScheduleStatus(hive, f.clock)), c.shown);
}

const std::string kLast = "\nLast backup: 2008-06-02 07:00:05 \u2014 12 copied, 3 problems";

// A result is stamp;copied;problems, optionally followed by ;linked;bytes, so three or five fields
// pass while two, four or six do not. Linked may equal copied (3 and 3) but not exceed it (13 of
// 12). The byte count 18446744073709551616 is 2^64, one more than 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleStatusTest,
    ::testing::Values(
        StatusCase{"nothing_stored", {}, {}, {}, {}, "No backup scheduled"},
        StatusCase{"no_schedule", "-1", "08:00:00", "2008-01-01", {}, "No backup scheduled"},
        StatusCase{
            "daily_later_today", "1", "08:00:00", "2008-01-01", {}, "Next backup: 2008-06-02 08:00:00"},
        StatusCase{
            "daily_passed_today", "1", "07:00:00", "2008-01-01", {}, "Next backup: 2008-06-03 07:00:00"},
        StatusCase{"hourly", "0", "06:15:00", "2008-06-01", {}, "Next backup: 2008-06-02 08:15:00"},
        StatusCase{"weekly_sunday", "2", "09:30:00", "0", {}, "Next backup: 2008-06-08 09:30:00"},
        StatusCase{"start_date_ahead", "1", "06:00:00", "2008-07-01", {}, "Next backup: 2008-07-01 06:00:00"},
        StatusCase{"unknown_kind", "5", "08:00:00", "2008-01-01", {}, "No backup scheduled"},
        StatusCase{"last_result", "1", "08:00:00", "2008-01-01", "2008-06-02 07:00:05;12;3",
                   "Next backup: 2008-06-02 08:00:00" + kLast},
        StatusCase{"one_problem",
                   "-1",
                   {},
                   {},
                   "2008-06-02 07:00:05;0;1",
                   "No backup scheduled\nLast backup: 2008-06-02 07:00:05 \u2014 0 copied, 1 problem"},
        // What a service that links unchanged files stores, and the old form beside it (above).
        StatusCase{
            "links_and_bytes",
            "-1",
            {},
            {},
            "2008-06-02 07:00:05;214;1;200;12345678",
            "No backup scheduled\nLast backup: 2008-06-02 07:00:05 \u2014 214 copied (200 linked), 12.3 "
            "MB written, 1 problem"},
        StatusCase{
            "nothing_written",
            "-1",
            {},
            {},
            "2008-06-02 07:00:05;3;0;3;0",
            "No backup scheduled\nLast backup: 2008-06-02 07:00:05 \u2014 3 copied (3 linked), 0 bytes "
            "written, 0 problems"},
        // A last result that is not one shows nothing of it.
        StatusCase{"empty_result", "-1", {}, {}, "", "No backup scheduled"},
        StatusCase{"garbage_result", "-1", {}, {}, "\xff\xfe garbage;;", "No backup scheduled"},
        StatusCase{"loose_stamp", "-1", {}, {}, "2008-6-2 7:00:05;12;3", "No backup scheduled"},
        StatusCase{"no_such_day", "-1", {}, {}, "2008-02-31 07:00:05;12;3", "No backup scheduled"},
        StatusCase{"missing_count", "-1", {}, {}, "2008-06-02 07:00:05;12", "No backup scheduled"},
        StatusCase{"extra_field", "-1", {}, {}, "2008-06-02 07:00:05;12;3;4", "No backup scheduled"},
        StatusCase{"six_fields", "-1", {}, {}, "2008-06-02 07:00:05;12;3;4;5;6", "No backup scheduled"},
        StatusCase{
            "more_linked_than_copied", "-1", {}, {}, "2008-06-02 07:00:05;12;3;13;5", "No backup scheduled"},
        StatusCase{
            "bytes_not_a_number", "-1", {}, {}, "2008-06-02 07:00:05;12;3;4;5 MB", "No backup scheduled"},
        StatusCase{"bytes_too_long",
                   "-1",
                   {},
                   {},
                   "2008-06-02 07:00:05;12;3;4;18446744073709551616",
                   "No backup scheduled"},
        StatusCase{"empty_links", "-1", {}, {}, "2008-06-02 07:00:05;12;3;;5", "No backup scheduled"},
        StatusCase{"negative_count", "-1", {}, {}, "2008-06-02 07:00:05;-1;3", "No backup scheduled"},
        StatusCase{"count_too_long",
                   "-1",
                   {},
                   {},
                   "2008-06-02 07:00:05;99999999999999999999;3",
                   "No backup scheduled"},
        StatusCase{"huge_value",
                   "-1",
                   {},
                   {},
                   "2008-06-02 07:00:05;12;3" + std::string(100000, '0'),
                   "No backup scheduled"}),
    [](const ::testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

TEST(BackupResultTest, ReadsBackWhatIsRecorded) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    UiLogicFixture f;
    const CRegistryHive hive(f.context.hiveRoot);
    // The instant is 01:00:00 UTC, the first second of summer time in Berlin, where 02:00:00 is
    // skipped. The byte count is above the signed 64-bit maximum, so it must be kept unsigned both
    // ways.
    const CBackupResultRecord record{1711846800 /* 2024-03-31 03:00:00 CEST */, 123456789, 0,
                                     CBackupResultRecord::CWritten{123456789, 9999999999999999999u}};
    ASSERT_TRUE(RecordLastBackupResult(hive, record));
    // The stored text is compared as well as the round trip, since a writer and reader changed
    // together would still agree with each other.
    EXPECT_EQ(f.Reg(kLastBackupResultName), "2024-03-31 03:00:00;123456789;0;123456789;9999999999999999999");
    EXPECT_EQ(ReadLastBackupResult(hive), record);
}

// Units step by 1000 and show one decimal, rounded. The unit has to be picked after rounding:
// 999950 is 999.95 kB, which would round to 1000.0, so it moves up to 1.0 MB.
TEST(BackupResultTest, ByteCountsReadAsPeopleSayThem) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},
        {12345678, "12.3 MB"},
        {999949, "999.9 kB"},
        {999950, "1.0 MB"},  // not "1000.0 kB"
        {5'000'000'000'000u, "5.0 TB"},
        {18446744073709551615u, "18.4 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteCountText(c.bytes), c.text) << c.bytes;
}

}  // namespace
