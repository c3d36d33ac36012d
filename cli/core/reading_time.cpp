// SPDX-License-Identifier: MIT
#include "core/reading_time.h"

#include <chrono>

namespace cli {

// Falls back to the wall clock, which can be set back, so times without a source stamp may not
// rise.
int64_t host_time_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t reading_time_us(const advertisement &ad)
{
    return ad.time_us ? *ad.time_us : host_time_us();
}

} // namespace cli
