// Clocks and duration texts.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cmath>

// Only whole seconds are asked of the platform clock, since no millisecond slot is passed, so the
// result has no fractional part.
int Time_GetSeconds(double *seconds) {
    DEBUG_ASSERT_POINTER(seconds);
    int64_t whole;
    Platform_GetRealTime(&whole, nullptr);
    *seconds = (double)whole;
    return 1;
}

// Adds the platform's millisecond part to the whole seconds, so 12 s and 250 ms give 12.25.
int Time_GetPrecise(double *seconds) {
    DEBUG_ASSERT_POINTER(seconds);
    int64_t whole;
    int32_t milliseconds;
    Platform_GetRealTime(&whole, &milliseconds);
    *seconds = (double)whole + milliseconds / 1000.0;
    return 1;
}

// One unit's count, truncated toward zero and kept within 32 bits.
static int32_t Take(double &remainder, double unit) {
    // Only the clamped count is taken out of remainder, so a count above 2147483647 leaves the
    // excess to the smaller units that follow.
    double count = std::trunc(remainder / unit);
    if (count > 2147483647.0)
        count = 2147483647.0;
    remainder -= count * unit;
    return (int32_t)count;
}

// Each unit is taken largest first from what the larger ones left: 3725.5 s gives 0 years, weeks
// and days, 1 hour, 2 minutes, 5 seconds and 500 ms. A year is 365 days, milliseconds are
// truncated, and a negative duration gives all zeros.
int Time_SplitDuration(double seconds, int32_t *milliseconds, int32_t *secs, int32_t *minutes,
                       int32_t *hours, int32_t *days, int32_t *weeks, int32_t *years) {
    DEBUG_ASSERT_POINTER(milliseconds);
    DEBUG_ASSERT_POINTER(secs);
    DEBUG_ASSERT_POINTER(minutes);
    DEBUG_ASSERT_POINTER(hours);
    DEBUG_ASSERT_POINTER(days);
    DEBUG_ASSERT_POINTER(weeks);
    DEBUG_ASSERT_POINTER(years);
    // A duration that is not a finite number (no speed known yet) counts as 0.
    double remainder = (std::isfinite(seconds) && seconds > 0) ? seconds : 0;
    *years = Take(remainder, 31536000.0);
    *weeks = Take(remainder, 604800.0);
    *days = Take(remainder, 86400.0);
    *hours = Take(remainder, 3600.0);
    *minutes = Take(remainder, 60.0);
    *secs = Take(remainder, 1.0);
    *milliseconds = (int32_t)(remainder * 1000);
    return 1;
}

// counts[0] holds years through counts[6] milliseconds, the same order as the unit tables and
// bits, and the loop relies on that.
int Time_FormatDuration(double seconds, uint32_t flags, char *buffer, int32_t size) {
    static const char *const plain[] = {"yrs", "wks", "day", "hrs", "min", "sec", "ms"};
    static const char *const letters[] = {"y", "w", "d", "h", "m", "s", "ms"};
    static const char *const names[] = {" years",   " weeks",   " days",        " hours",
                                        " minutes", " seconds", " milliseconds"};
    static const char *const none[] = {"", "", "", "", "", "", ""};
    static const uint32_t bits[] = {TIME_YEARS,   TIME_WEEKS,   TIME_DAYS,        TIME_HOURS,
                                    TIME_MINUTES, TIME_SECONDS, TIME_MILLISECONDS};
    DEBUG_ASSERT_POINTER(buffer);
    // Returns before touching buffer, since there is no room even for a terminator.
    if (size <= 0)
        return 0;
    buffer[0] = 0;
    int32_t counts[7];
    Time_SplitDuration(seconds, &counts[6], &counts[5], &counts[4], &counts[3], &counts[2],
                       &counts[1], &counts[0]);
    const char *const *units = plain;
    const char *format = " %d%s";
    // TIME_LONG_UNITS is tested after TIME_SHORT_UNITS and wins when both are set; TIME_CLOCK
    // overrides both.
    if (flags & TIME_SHORT_UNITS)
        units = letters;
    if (flags & TIME_LONG_UNITS)
        units = names;
    // In clock form the unit text is empty and each field is two digits and a colon; the format
    // ignores the unit argument it is still passed.
    if (flags & TIME_CLOCK) {
        units = none;
        format = "%02d:";
    }
    // A unit appears only when its bit is in flags and its count is above 0, unless TIME_SHOW_ZERO
    // is set: 3725 s with hours, minutes and seconds gives " 1hrs 2min 5sec", or "01:02:05:" in
    // clock form.
    for (int i = 0; i < 7; i++) {
        if ((flags & bits[i]) && (counts[i] > 0 || (flags & TIME_SHOW_ZERO)))
            String_AppendFormat(buffer, size, format, counts[i], units[i]);
    }
    // Trimming drops the leading space of the unit forms and the last colon of the clock form.
    String_TrimLeft(buffer, ' ');
    String_TrimRight(buffer, ':');
    // 0 when nothing was written, such as a zero duration without TIME_SHOW_ZERO.
    return buffer[0] != 0;
}
