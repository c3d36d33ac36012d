// SPDX-License-Identifier: MIT
#include "core/time_text.h"

namespace cli {

namespace {

// Splits a microsecond count into day and time of day, then turns the day into a calendar date
// with integer arithmetic alone.
constexpr int64_t us_per_day = 86400LL * 1000000;
// Days from 1970-01-01 to 0000-01-01 and to 10000-01-01.
constexpr int64_t first_day = -719528;
constexpr int64_t end_day   = 2932897;

// Fills from the right with leading zeros, so 7 in two digits gives 07; v must not be negative.
void put(char *p, int64_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

} // namespace

size_t format_rfc3339_us(int64_t us, char out[rfc3339_us_length])
{
    // Floor division, so times before 1970 land on the right day.
    int64_t days = us / us_per_day;
    int64_t rest = us % us_per_day;
    // Division truncates toward zero: -1 us gives day 0 and rest -1, corrected to day -1 at
    // 23:59:59.999999.
    if (rest < 0) {
        rest += us_per_day;
        --days;
    }
    if (days < first_day || days >= end_day)
        return 0;
    // Civil date from a day count (proleptic Gregorian, eras of 400 years).
    const int64_t z   = days + 719468;
    // Years run from March here, which puts the leap day last. Day 0 has z 719468, era 4, doe
    // 135080, yoe 369, doy 306 and mp 10: January 1.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp  = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mon = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year: 369 + 1600 + 1 is 1970.
    const int64_t yr  = yoe + era * 400 + (mon <= 2 ? 1 : 0);

    const int64_t secs = rest / 1000000;
    put(out, yr, 4);
    out[4] = '-';
    put(out + 5, mon, 2);
    out[7] = '-';
    put(out + 8, day, 2);
    out[10] = 'T';
    put(out + 11, secs / 3600, 2);
    out[13] = ':';
    put(out + 14, secs / 60 % 60, 2);
    out[16] = ':';
    put(out + 17, secs % 60, 2);
    out[19] = '.';
    put(out + 20, rest % 1000000, 6);
    out[26] = 'Z';
    return rfc3339_us_length;
}

} // namespace cli
