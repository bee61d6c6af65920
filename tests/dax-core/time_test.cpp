/*
 * Checks the duration and clock helpers of dax-core. It formats a number of seconds into text
 * under a flag word, splits seconds into year-to-millisecond units, and reads the current time.
 * Each test calls the public functions directly and compares the result with fixed texts or with
 * time().
 */
#include "dax-core/dax-core.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

// Formats into a 128-byte stack buffer and returns the text as a string. The formatter's return
// code is stored only when a result pointer is given.
std::string Duration(double seconds, uint32_t flags, int *result = nullptr) {
    char buffer[128];
    int r = Time_FormatDuration(seconds, flags, buffer, sizeof buffer);
    if (result)
        *result = r;
    return buffer;
}

TEST(Time, DurationTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row pairs a seconds value and a flag word with the exact expected text. An empty text
    // marks input that produces nothing under those flags, such as zero, a negative value, NaN or
    // infinity.
    struct {
        double seconds;
        uint32_t flags;
        const char *text;
    } cases[] = {
        {3725.5, 0x17f, "1h 2m 5s 500ms"},
        {90061, 0x17f, "1d 1h 1m 1s"},
        {0, 0x17f, ""},
        {3725.5, 0x7f, "1hrs 2min 5sec 500ms"},
        {3725, 0x27f, "1 hours 2 minutes 5 seconds"},
        {3725.5, 0x97f, "01:02:05:500"},
        {3605, 0x97f, "01:05"},
        {5, 0xc1c, "00:00:05"},
        {700 * 86400.0, 0x17f, "1y 47w 6d"},
        {-5, 0x17f, ""},
        {-5, 0x57f, "0y 0w 0d 0h 0m 0s 0ms"},
        {0.0004, 0x420, "0ms"},
        {31536000, 0x17f, "1y"},
        {31449600, 0x17f, "52w"},
        {1.5, 0xc20, "500"},
        {nan, 0x97f, ""},
        {std::numeric_limits<double>::infinity(), 0x17f, ""},
    };
    for (const auto &c : cases) {
        int result = -1;
        EXPECT_EQ(Duration(c.seconds, c.flags, &result), c.text) << c.seconds << " " << c.flags;
        // The return code must be 1 exactly when text was written and 0 when the buffer was left
        // empty, so callers can tell the two apart.
        EXPECT_EQ(result, c.text[0] != 0) << c.seconds;
    }
}

TEST(Time, SmallBufferCutsTheText) {
    char buffer[6];
    // A shortened result still counts as success: the call returns 1 even though only the first
    // piece fits in 6 bytes.
    EXPECT_EQ(Time_FormatDuration(3725.5, 0x17f, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "1h "); // later pieces are cut at size - 2
}

TEST(Time, SplitDuration) {
    int32_t ms, s, m, h, d, w, y;
    // Worked example: one 365-day year (31536000 s) plus 2 weeks, 3 days, 4 h, 5 min and 6.25 s
    // must come back unit by unit, with the quarter second as 250 ms.
    Time_SplitDuration(31536000.0 + 2 * 604800 + 3 * 86400 + 4 * 3600 + 5 * 60 + 6.25, &ms, &s, &m,
                       &h, &d, &w, &y);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(s, 6);
    EXPECT_EQ(ms, 250);
    // A value far beyond int32_t must saturate the year count at INT32_MAX rather than wrap
    // around.
    Time_SplitDuration(1e30, &ms, &s, &m, &h, &d, &w, &y);
    EXPECT_EQ(y, 2147483647);
}

TEST(Time, ClocksFollowTheCalendar) {
    double whole, precise;
    Time_GetSeconds(&whole);
    Time_GetPrecise(&precise);
    double now = (double)time(nullptr);
    // Time_GetSeconds yields whole seconds, so its value has no fraction. Both clocks must lie
    // within 2 s of time(), read just after them.
    EXPECT_EQ(whole, std::floor(whole));
    EXPECT_NEAR(whole, now, 2.0);
    EXPECT_NEAR(precise, now, 2.0);
    // The fraction of the precise clock, scaled to milliseconds, must be an integer within 1e-3,
    // which shows millisecond resolution.
    double milliseconds = (precise - std::floor(precise)) * 1000;
    EXPECT_NEAR(milliseconds, std::round(milliseconds), 1e-3);
}

} // namespace
