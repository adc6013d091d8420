/*
 * Checks the conversions between seconds since the epoch, stamp text and local calendar fields,
 * and the system clock. The calendar tests set the zone to Berlin first, so their fixed numbers
 * hold on a machine in any zone. Text that is not exactly one stamp must give no value, while odd
 * but real times must not be taken for errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(ClockTest, FormatAndParseRoundTripInLocalTime) {
    ScopedTimeZone tz("Europe/Berlin");
    const struct {
        TimeSeconds t;
        const char* text;
    } cases[] = {
        {1212392238, "2008-06-02 09-37-18"},  // summer time, UTC+2
        {1230768000, "2009-01-01 01-00-00"},  // winter time, UTC+1
        {0, "1970-01-01 01-00-00"},
        {4102444800, "2100-01-01 01-00-00"},  // past 2038
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLocalTime(c.t, kStampFormat), c.text);
        EXPECT_EQ(ParseLocalTime(c.text, kStampFormat), c.t) << c.text;
    }
    // The second before the epoch is a time like any other, not an error.
    EXPECT_EQ(ParseLocalTime("1970-01-01 00-59-59", kStampFormat), TimeSeconds{-1});
}

TEST(ClockTest, ParseRejectsWhatIsNotAWholeStamp) {
    ScopedTimeZone tz("Europe/Berlin");
    // The text with the zero byte needs its length of 20 given, or the string would end at the 19
    // characters of a valid stamp.
    const std::string texts[] = {"",
                                 "garbage",
                                 "2008-06-02",
                                 "2008-06-02 09-37-18x",
                                 "2008-06-02 09-37-18 ",
                                 std::string("2008-06-02 09-37-18\0", 20),
                                 "2008-13-02 09-37-18"};
    for (const std::string& text : texts) {
        EXPECT_FALSE(ParseLocalTime(text, kStampFormat).has_value()) << text;
    }
}

TEST(ClockTest, LocalFieldsAndBack) {
    ScopedTimeZone tz("Europe/Berlin");
    const auto local = ToLocal(1212392238);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->year, 2008);
    EXPECT_EQ(local->month, 6);
    EXPECT_EQ(local->day, 2);
    EXPECT_EQ(local->hour, 9);
    EXPECT_EQ(local->minute, 37);
    EXPECT_EQ(local->second, 18);
    EXPECT_EQ(local->weekday, 1);  // a Monday
    EXPECT_EQ(local->isDst, 1);
    EXPECT_EQ(FromLocal(*local), 1212392238);

    // Out-of-range fields are normalised: 32 June is 2 July.
    LocalDateTime spill = *local;
    spill.day = 32;
    // -1 leaves the choice of summer time to the zone. Both dates fall in summer time, so the
    // difference is exactly 30 days.
    spill.isDst = -1;
    EXPECT_EQ(FromLocal(spill), 1212392238 + 30 * 86400);
    // 02:30 on 30 March 2008 does not exist in Berlin; the zone decides, it is no failure.
    EXPECT_TRUE(FromLocal(LocalDateTime{2008, 3, 30, 2, 30, 0, 0, -1}).has_value());
}

TEST(ClockTest, SystemClockTicksForward) {
    CSystemClock clock;
    EXPECT_GT(clock.Now(), 1700000000);
    const std::uint32_t before = clock.TickCount();
    clock.Sleep(5);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 4 gives 6.
    EXPECT_GE(static_cast<std::uint32_t>(clock.TickCount() - before), 5u);
}

}  // namespace
