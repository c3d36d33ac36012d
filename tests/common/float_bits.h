// SPDX-License-Identifier: MIT
// Floats by their bits: NaN and -0.0 then compare exactly, and an expected
// value can be written as the pattern the decoder must produce.
#ifndef OSTRELBLE_TEST_FLOAT_BITS_H
#define OSTRELBLE_TEST_FLOAT_BITS_H

#include <stdint.h>
#include <string.h>

namespace testing_support {

inline uint32_t float_bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

inline float bits_float(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

inline bool same_float(float a, float b)
{
    return float_bits(a) == float_bits(b);
}

// The one NaN the library writes for a reading marked "not available".
constexpr uint32_t quiet_nan_bits = 0x7FC00000u;

} // namespace testing_support

#endif
