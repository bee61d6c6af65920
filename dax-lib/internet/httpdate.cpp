// HTTP dates: the three forms RFC 9110 reads, and the one it writes.
#include "internet/internet.h"

#include "dax-core/dax-core.h"

#include <cstdio>
#include <cstring>
#include <ctime>

static const char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
static const char DAYS[] = "SunMonTueWedThuFriSat";

// The month of a three-letter name (0 to 11), or -1.
static int MonthOf(const char *name) {
    for (int month = 0; month < 12; month++)
        if (strncmp(name, MONTHS + 3 * month, 3) == 0)
            return month;
    return -1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
static int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t of_era = year - era * 400;
    int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

// Reads digits (at most max) into *value; false when there are none.
static bool Digits(const char *&text, int max, int *value) {
    int count = 0;
    *value = 0;
    while (count < max && *text >= '0' && *text <= '9') {
        *value = *value * 10 + (*text++ - '0');
        count++;
    }
    return count > 0;
}

static bool Expect(const char *&text, char wanted) {
    if (*text != wanted)
        return false;
    text++;
    return true;
}

// "HH:MM:SS"
static bool Clock(const char *&text, int *hour, int *minute, int *second) {
    return Digits(text, 2, hour) && Expect(text, ':') && Digits(text, 2, minute) &&
           Expect(text, ':') && Digits(text, 2, second);
}

int Header_ParseHttpDate(const char *text, int64_t *seconds) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(seconds);
    *seconds = 0;
    int day = 0, month = -1, year = 0, hour = 0, minute = 0, second = 0;
    const char *comma = strchr(text, ',');
    bool ok;
    if (comma) { // "Sun, 06 Nov 1994 08:49:37 GMT" or "Sunday, 06-Nov-94 08:49:37 GMT"
        const char *at = comma + 1;
        while (*at == ' ')
            at++;
        ok = Digits(at, 2, &day) && (*at == ' ' || *at == '-');
        char separator = ok ? *at++ : 0;
        month = ok ? MonthOf(at) : -1;
        at += month >= 0 ? 3 : 0;
        ok = month >= 0 && Expect(at, separator) && Digits(at, 4, &year) && Expect(at, ' ') &&
             Clock(at, &hour, &minute, &second) && strncmp(at, " GMT", 4) == 0;
        if (ok && separator == '-' && year < 100)
            year += year < 70 ? 2000 : 1900;
    } else { // "Sun Nov  6 08:49:37 1994"
        const char *at = text;
        ok = strlen(at) >= 8 && at[3] == ' ';
        month = ok ? MonthOf(at + 4) : -1;
        at += month >= 0 ? 7 : 0;
        while (month >= 0 && *at == ' ')
            at++;
        ok = month >= 0 && Digits(at, 2, &day) && Expect(at, ' ') &&
             Clock(at, &hour, &minute, &second) && Expect(at, ' ') && Digits(at, 4, &year);
    }
    if (!ok || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return 0;
    *seconds = DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
    return 1;
}

int Header_FormatHttpDate(int64_t seconds, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    time_t when = (time_t)seconds;
    struct tm parts;
    if (!gmtime_r(&when, &parts))
        return 0;
    int length = snprintf(buffer, (size_t)size, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                          DAYS + 3 * parts.tm_wday, parts.tm_mday, MONTHS + 3 * parts.tm_mon,
                          parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return length > 0 && length < size;
}
