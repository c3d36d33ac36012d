// SPDX-License-Identifier: MIT
#include "sinks/line_parts.h"

#include "core/time_text.h"

namespace cli {

namespace {

constexpr int64_t us_per_day = 86400LL * 1000000;

// The digits of n stand at offset 2 * n: 56 is copied from offset 112.
constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

} // namespace

// hms_ belongs to second_ and date_ to day_. Both start at -1, which no time from 0 up matches, so
// the first such call fills them.
char *time_writer::put(char *p, int64_t us)
{
    if (us >= 0 && us / 1000000 == second_) // the second of the last time: only the micros are new
        return micros(cli::put(cli::put(p, date_, sizeof date_), hms_, sizeof hms_), us % 1000000);
    // Division rounds toward zero, so -1 us would land on day 0; times before 1970 get -1 instead.
    const int64_t day = us >= 0 ? us / us_per_day : -1;
    if (day < 0 || day != day_) {
        char t[rfc3339_us_length];
        // The cached parts are still untouched here, so a refused time leaves them good for the
        // next call.
        if (format_rfc3339_us(us, t) == 0)
            return p; // outside what the form can hold: no time
        if (day < 0)
            return cli::put(p, t, sizeof t);
        day_ = day;
        memcpy(date_, t, sizeof date_);
    }
    p                    = cli::put(p, date_, sizeof date_);
    // 86461000005 us is day 1 with 61000005 left: second 61, written as 00:01:01. and then
    // 000005Z.
    const int64_t in_day = us - day * us_per_day;
    const int64_t secs   = in_day / 1000000;
    if (us / 1000000 != second_) {
        second_              = us / 1000000;
        const int64_t hms[3] = {secs / 3600, secs / 60 % 60, secs % 60};
        for (int i = 0; i < 3; ++i) {
            hms_[3 * i]     = static_cast<char>('0' + hms[i] / 10);
            hms_[3 * i + 1] = static_cast<char>('0' + hms[i] % 10);
            hms_[3 * i + 2] = i < 2 ? ':' : '.';
        }
    }
    return micros(cli::put(p, hms_, sizeof hms_), in_day % 1000000);
}

// The six digits after the second's point and the Z.
char *time_writer::micros(char *p, int64_t us)
{
    const uint32_t u = static_cast<uint32_t>(us); // under a million
    // 123456 puts 56 at p + 4, 34 at p + 2 and 12 at p.
    memcpy(p + 4, digit_pairs + 2 * (u % 100), 2);
    memcpy(p + 2, digit_pairs + 2 * (u / 100 % 100), 2);
    memcpy(p, digit_pairs + 2 * (u / 10000), 2);
    p[6] = 'Z';
    return p + 7;
}

} // namespace cli
