// SPDX-License-Identifier: MIT
#include "number_text.h"

#include <stdio.h>

namespace fields {

char *number_detail::put_slow(char *p, double v, int decimals, number_form form)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 17)
        decimals = 17;
    // Past 2^53 a double is a whole number: its digits, then the zeros.
    char         buf[max_number_text + 320];
    const double x = rounded(v, decimals);
    int          n = snprintf(buf, sizeof buf, "%.*f", decimals, x);
    if (n < 0 || static_cast<size_t>(n) >= max_number_text) // 1e300 and such: no table value comes near
        n = snprintf(buf, sizeof buf, "%.17g", x);
    const bool exponent = memchr(buf, 'e', static_cast<size_t>(n)) != nullptr;
    if (form == number_form::shortest && !exponent && memchr(buf, '.', static_cast<size_t>(n)) != nullptr) {
        while (buf[n - 1] == '0')
            --n;
        if (buf[n - 1] == '.')
            --n;
    }
    memcpy(p, buf, static_cast<size_t>(n));
    return p + n;
}

std::string number_text(double v, int decimals, number_form form)
{
    char buf[max_number_text];
    return std::string(buf, put_number(buf, v, decimals, form));
}

std::string int_text(int64_t v)
{
    char buf[max_number_text];
    return std::string(buf, put_int(buf, v));
}

} // namespace fields
