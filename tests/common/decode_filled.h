// SPDX-License-Identifier: MIT
// Decoding into a record pre-filled with a pattern, so a test sees whether a
// failed decode left every byte alone and a good one wrote the whole record.
#ifndef OSTRELBLE_TEST_DECODE_FILLED_H
#define OSTRELBLE_TEST_DECODE_FILLED_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ostrelble.h"

namespace testing_support {

constexpr uint8_t record_fill = 0xAA;

inline int decode_filled(const uint8_t *data, size_t len, const uint8_t *key, ostrelble_record_t *rec)
{
    memset(rec, record_fill, sizeof *rec);
    return ostrelble_decode(data, len, key, rec);
}

inline bool all_bytes_are(const void *p, size_t n, uint8_t value)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value)
            return false;
    return true;
}

// True while the record still holds nothing but the fill.
inline bool untouched(const ostrelble_record_t &rec)
{
    return all_bytes_are(&rec, sizeof rec, record_fill);
}

} // namespace testing_support

#endif
