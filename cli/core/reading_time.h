// SPDX-License-Identifier: MIT
// The time of a reading: when the source knows when the advertisement was
// received (a capture, a scan), that; else the host clock now.
#ifndef OSTRELBLE_CLI_READING_TIME_H
#define OSTRELBLE_CLI_READING_TIME_H

#include <stdint.h>

#include "core/advertisement.h"

namespace cli {

// Microseconds since 1970 UTC from the host clock.
int64_t host_time_us();

int64_t reading_time_us(const advertisement &ad);

} // namespace cli

#endif
