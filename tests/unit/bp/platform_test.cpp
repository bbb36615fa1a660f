// The trace lines' date and time formats, for ordinary and out-of-range
// clock values (no value can write more than 9 bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/StdAfx.h"

namespace {

// Builds fixed calendar values, formats each as a date and as a time, and compares the text; At
// fills the fields directly without normalising, so second 60 reaches the formatter unchanged.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(TraceTime, DateAndTimeFormats) {
    struct Case {
        std::tm time;
        const char* date;
        const char* clock;
    };
    // The year is kept to two digits: 2100 is stored as 200 and gives 00, 12345 as 10445 and gives
    // 45.
    const Case cases[] = {
        {At(2013, 3, 5, 9, 5, 7), "03/05/13", " 9: 5: 7"},
        {At(2099, 12, 31, 23, 59, 60), "12/31/99", "23:59:60"},
        {At(2100, 1, 1, 0, 0, 0), "01/01/00", " 0: 0: 0"},
        {At(1999, 1, 1, 0, 0, 0), "01/01/99", " 0: 0: 0"},
        {At(12345, 1, 1, 0, 0, 0), "01/01/45", " 0: 0: 0"},
    };
    for (const Case& c : cases) {
        char out[16];
        // With no zero bytes beforehand, the string comparison passes only if the formatter writes
        // its own terminator.
        std::memset(out, 'X', sizeof out);
        bp::FormatDate(c.time, out);
        EXPECT_STREQ(out, c.date);
        // Eight characters and the terminator fill indexes 0 to 8, so index 9 must keep its X.
        EXPECT_EQ(out[9], 'X');
        std::memset(out, 'X', sizeof out);
        bp::FormatTime(c.time, out);
        EXPECT_STREQ(out, c.clock);
        EXPECT_EQ(out[9], 'X');
    }
    // The current time varies, so only the length is checked.
    char now[9];
    EXPECT_EQ(std::strlen(_strdate(now)), 8u);
    EXPECT_EQ(std::strlen(_strtime(now)), 8u);
}

}  // namespace
