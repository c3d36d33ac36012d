// SPDX-License-Identifier: MIT
// Receive times as output shows them: RFC 3339 in UTC with microseconds,
// 2026-12-22T07:10:00.123456Z.
#ifndef OSTRELBLE_CLI_TIME_TEXT_H
#define OSTRELBLE_CLI_TIME_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace cli {

constexpr size_t rfc3339_us_length = 27;

// Writes the 27 characters (no terminator) and returns 27, or returns 0 for
// a time outside the years 0000 to 9999, which the form cannot hold.
size_t format_rfc3339_us(int64_t us_since_1970, char out[rfc3339_us_length]);

} // namespace cli

#endif
