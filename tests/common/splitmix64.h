// SPDX-License-Identifier: MIT
// A small deterministic generator (splitmix64), so a random case that fails
// is reproduced by its number.
#ifndef OSTRELBLE_TEST_SPLITMIX64_H
#define OSTRELBLE_TEST_SPLITMIX64_H

#include <stddef.h>
#include <stdint.h>

namespace testing_support {

struct splitmix64 {
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z          = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z          = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    void fill(uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(next());
    }
};

} // namespace testing_support

#endif
