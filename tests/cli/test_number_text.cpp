// SPDX-License-Identifier: MIT
// The one number formatter (fields/number_text.h), byte for byte: rounding
// steps, no -0, inner and trailing zeros, both forms; then against
// printf's own rounding of the same steps over a grid of values.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "number_text.h"

namespace {

using fields::number_form;

// Checks the number formatter in four ways: a table of values with both expected spellings,
// integers and hex, step counts given directly, and a grid compared with printf. A value is
// rounded to a count of decimal steps, then spelled either shortest, with trailing zeros and a
// bare point dropped, or fixed, with every decimal kept. The table pins exact text at the edges,
// while the grid checks the same rules over many magnitudes and both signs.
struct number_case {
    const char *what;
    double      value;
    int         decimals;
    const char *shortest;
    const char *fixed;
};

const number_case numbers[] = {
    {"a trailing zero", 13.2f, 2, "13.2", "13.20"},
    {"an inner zero", 10.05f, 2, "10.05", "10.05"},
    {"inner zeros of four decimals", 10.0501, 4, "10.0501", "10.0501"},
    {"negative, three decimals", -1.05f, 3, "-1.05", "-1.050"},
    {"a whole number with decimals", 100.0f, 2, "100", "100.00"},
    {"the float's 0.001", 0.001f, 3, "0.001", "0.001"},
    {"under half a step, negative: 0", -0.004f, 2, "0", "0.00"},
    {"negative zero", -0.0, 1, "0", "0.0"},
    {"half a step to even, down", 2.5, 0, "2", "2"},
    {"half a step to even, up", 3.5, 0, "4", "4"},
    {"minus a half rounds to 0, not -0", -0.5, 0, "0", "0"},
    {"a float just past a half step", -0.05f, 1, "-0.1", "-0.1"},
    {"large negative", -2351.1f, 1, "-2351.1", "-2351.1"},
    {"largest 16-bit centivolts", 655.35f, 2, "655.35", "655.35"},
    {"seconds with microseconds", 1797923400.00002, 6, "1797923400.00002", "1797923400.000020"},
    {"nine decimals", 0.123456789, 9, "0.123456789", "0.123456789"},
    {"past 2^53 steps", 1.5e15, 3, "1500000000000000", "1500000000000000.000"},
    {"far past any step", 1e20, 2, "100000000000000000000", "100000000000000000000.00"},
};

TEST(NumberText, Measurements)
{
    for (const number_case &c : numbers) {
        EXPECT_EQ(fields::number_text(c.value, c.decimals, number_form::shortest), c.shortest) << c.what;
        EXPECT_EQ(fields::number_text(c.value, c.decimals, number_form::fixed), c.fixed) << c.what;
    }
}

TEST(NumberText, IntegersAndHex)
{
    const struct {
        int64_t     value;
        const char *text;
    } ints[] = {{0, "0"},
                {-1, "-1"},
                {9, "9"},
                {10, "10"},
                {99, "99"},
                {100, "100"},
                {-65535, "-65535"},
                {4294967295, "4294967295"},
                {4294967296, "4294967296"},
                {INT64_MAX, "9223372036854775807"},
                {INT64_MIN, "-9223372036854775808"}};
    for (const auto &c : ints)
        EXPECT_EQ(fields::int_text(c.value), c.text);
    char buf[fields::max_number_text];
    EXPECT_EQ(std::string(buf, fields::put_hex(buf, 5, 4)), "0x0005");
    EXPECT_EQ(std::string(buf, fields::put_hex(buf, 0x8A, 2)), "0x8A");
    EXPECT_EQ(std::string(buf, fields::put_hex(buf, 0x8C0F, 4)), "0x8C0F");
}

// Scaled steps, as Prometheus' base units use them: exact, not 0.85500000001.
TEST(NumberText, ScaledSteps)
{
    char buf[fields::max_number_text];
    EXPECT_EQ(std::string(buf, fields::put_steps(buf, 855, 3, number_form::shortest)), "0.855");
    // -1800000 tenths are -180000.0: only the zero after the point goes, the zeros of the whole
    // part stay.
    EXPECT_EQ(std::string(buf, fields::put_steps(buf, -500 * 3600, 1, number_form::shortest)), "-180000");
    EXPECT_EQ(std::string(buf, fields::put_steps(buf, -7, 2, number_form::fixed)), "-0.07");
}

// Against printf: the fixed form is "%.*f" of the rounded value, and the
// shortest form reads back as that same value. A grid of magnitudes and
// signs at every step count the table uses.
TEST(NumberText, AgreesWithPrintfOverAGrid)
{
    int checked = 0;
    for (int decimals = 0; decimals <= 6; ++decimals)
        for (double base : {1e-4, 0.0049, 0.05, 0.15, 0.25, 1.005, 12.345, 99.995, 655.35, 40085.0, 123456.7891})
            for (double scale = 1; scale < 1e7; scale *= 7.3)
                for (int sign : {1, -1}) {
                    const double v = sign * base * scale;
                    // Rounding first settles values near a half step, leaving printf only to spell
                    // the result. It must also turn -0.0001 at two decimals into plain 0, since
                    // printf would write -0.00 for a negative zero.
                    const double r = fields::rounded(v, decimals);
                    char         expected[64];
                    snprintf(expected, sizeof expected, "%.*f", decimals, r);
                    const std::string fixed    = fields::number_text(v, decimals, number_form::fixed);
                    const std::string shortest = fields::number_text(v, decimals, number_form::shortest);
                    ASSERT_EQ(fixed, expected) << v << " to " << decimals;
                    ASSERT_EQ(strtod(shortest.c_str(), nullptr), r) << v << " to " << decimals << ": " << shortest;
                    // For a bare "-0", index 2 is the string's terminating null, so the check
                    // fails without reading out of bounds.
                    if (shortest.rfind("-0", 0) == 0) { // -0.5, never -0
                        ASSERT_EQ(shortest[2], '.') << shortest;
                    }
                    ASSERT_NE(shortest.back(), '.') << shortest;
                    // Without a point a final zero is part of the number, as in 100.
                    if (shortest.find('.') != std::string::npos) {
                        ASSERT_NE(shortest.back(), '0') << shortest;
                    }
                    ++checked;
                }
    // The full grid is 7 step counts, 11 bases, 9 scales and 2 signs, 1386 values; the bound
    // catches loops that stop covering it.
    EXPECT_GT(checked, 1000);
}

} // namespace
