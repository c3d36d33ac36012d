// SPDX-License-Identifier: MIT
// The one way numbers become text, for every output: integers by digit
// pairs, measurements from their rounded integer steps (record_fields'
// rounding), never "-0". Two forms of a measurement: the shortest, for
// JSON, Prometheus and Python (13.2, -50, 0), and the table's decimals, for
// the readable line, CSV and Influx (13.20, -50.0, 0.00).
#ifndef OSTRELBLE_FIELDS_NUMBER_TEXT_H
#define OSTRELBLE_FIELDS_NUMBER_TEXT_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "record_fields.h"

namespace fields {

enum class number_form : uint8_t {
    shortest, // trailing zeros of the fraction and a bare point dropped
    fixed     // exactly `decimals` digits after the point
};

// The most any put_ function here writes.
constexpr size_t max_number_text = 40;

namespace number_detail {

constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Decimal digits of u, two at a time from the right: the count of digits
// comes first from a few comparisons.
OSTRELBLE_FIELD_INLINE char *put_unsigned(char *p, uint64_t u)
{
    if (u < 10) { // most values: states, errors, zeros
        *p = static_cast<char>('0' + u);
        return p + 1;
    }
    if (u < 100) {
        memcpy(p, digit_pairs + 2 * u, 2);
        return p + 2;
    }
    size_t n = u < 1000 ? 3 : u < 10000 ? 4 : 5;
    for (uint64_t t = 100000; n < 20 && u >= t; t *= 10)
        ++n;
    char *const end = p + n;
    char       *q   = end;
    if (u <= UINT32_MAX) { // the usual case, in cheaper 32-bit steps
        uint32_t w = static_cast<uint32_t>(u);
        while (w >= 100) {
            q -= 2;
            memcpy(q, digit_pairs + 2 * (w % 100), 2);
            w /= 100;
        }
        u = w;
    } else {
        while (u >= 100) {
            q -= 2;
            memcpy(q, digit_pairs + 2 * (u % 100), 2);
            u /= 100;
        }
    }
    if (u >= 10)
        memcpy(q - 2, digit_pairs + 2 * u, 2);
    else
        q[-1] = static_cast<char>('0' + u);
    return end;
}

// Steps of 10^-D: the whole part, then the D digits of the fraction. A
// constant D makes every division a multiplication.
template <int D> OSTRELBLE_FIELD_INLINE char *put_steps(char *p, uint64_t steps, number_form form)
{
    uint64_t scale = 1;
    for (int i = 0; i < D; ++i)
        scale *= 10;
    p             = put_unsigned(p, steps / scale);
    uint64_t frac = steps % scale;
    if (D == 0 || (frac == 0 && form == number_form::shortest))
        return p;
    *p            = '.';
    char *const e = p + 1 + D;
    char       *q = e;
    for (int i = 0; i < D / 2; ++i) {
        q -= 2;
        memcpy(q, digit_pairs + 2 * (frac % 100), 2);
        frac /= 100;
    }
    if (D % 2 != 0)
        *--q = static_cast<char>('0' + frac);
    if (form == number_form::fixed)
        return e;
    char *end = e;
    while (end[-1] == '0') // stops at a digit: the fraction is not 0
        --end;
    return end;
}

// Past what steps hold exactly, or more decimals than the fast forms.
char *put_slow(char *p, double v, int decimals, number_form form);

} // namespace number_detail

OSTRELBLE_FIELD_INLINE char *put_int(char *p, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u    = 0 - u;
    }
    return number_detail::put_unsigned(p, u);
}

// A count of steps of 10^-decimals (0 to 9) as a number: what put_number
// writes once it has the steps, and exact for scaled steps (Prometheus'
// base units).
OSTRELBLE_FIELD_INLINE char *put_steps(char *p, int64_t steps, int decimals, number_form form)
{
    using namespace number_detail;
    uint64_t u = static_cast<uint64_t>(steps);
    if (steps < 0) {
        *p++ = '-';
        u    = 0 - u;
    }
    switch (decimals) {
    case 0: return put_steps<0>(p, u, form);
    case 1: return put_steps<1>(p, u, form);
    case 2: return put_steps<2>(p, u, form);
    case 3: return put_steps<3>(p, u, form);
    case 4: return put_steps<4>(p, u, form);
    case 5: return put_steps<5>(p, u, form);
    case 6: return put_steps<6>(p, u, form);
    case 7: return put_steps<7>(p, u, form);
    case 8: return put_steps<8>(p, u, form);
    default: return put_steps<9>(p, u, form);
    }
}

// True and the steps of 10^-decimals that `v` rounds to, when they are an
// exact integer (under 2^53) and decimals is 0 to 9.
OSTRELBLE_FIELD_INLINE bool steps_of(double v, int decimals, int64_t &steps)
{
    const double limit  = 9007199254740992.0; // 2^53: every integer below is exact
    const double scaled = v * step_scale(decimals);
    if (decimals < 0 || decimals > 9 || !(fabs(scaled) < limit))
        return false;
    steps = static_cast<int64_t>(nearbyint(scaled));
    return true;
}

// The measurement rounded to its decimals: 13.24, -2.5, 0 (never -0).
// Inlined where the table gives the decimals, which are then constant.
OSTRELBLE_FIELD_INLINE char *put_number(char *p, double v, int decimals, number_form form)
{
    int64_t steps;
    if (!steps_of(v, decimals, steps))
        return number_detail::put_slow(p, v, decimals, form);
    return put_steps(p, steps, decimals, form);
}

// Uppercase hex with 0x and `digits` digits (at most 16): 0x0005.
OSTRELBLE_FIELD_INLINE char *put_hex(char *p, uint64_t v, int digits)
{
    *p++ = '0';
    *p++ = 'x';
    for (int i = digits - 1; i >= 0; --i)
        *p++ = "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
    return p;
}

// The same as a string, where a string is wanted anyway.
std::string number_text(double v, int decimals, number_form form);
std::string int_text(int64_t v);

} // namespace fields

#endif
