#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "platform/utc_time.hpp"

namespace {

struct Case {
    std::time_t seconds;
    int year, month, day, hour, minute, second;
};

// Leap days, the last second of a day and of a year: the fields the timestamps and HTTP dates are made of.
TEST(UtcCalendarTime, FieldsOfKnownInstants) {
    const std::array<Case, 5> cases{{
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},
        {1709251199, 2024, 2, 29, 23, 59, 59},
        {1735689599, 2024, 12, 31, 23, 59, 59},
        {4102444800, 2100, 1, 1, 0, 0, 0},
    }};
    for (const auto& c : cases) {
        const std::tm tm = tolven::platform::utc_calendar_time(c.seconds);
        EXPECT_EQ(tm.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(tm.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(tm.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(tm.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(tm.tm_sec, c.second) << c.seconds;
    }
}

}  // namespace
