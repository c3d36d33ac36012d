// SPDX-License-Identifier: MIT
// Fuzzes ostrelble_find_mfr_data with arbitrary advertising data.
//
// The input is the data, in a heap block of exactly its size, so a read past
// len is an ASan report. Checked on every input: the result against a walk
// restated here (index arithmetic instead of the library's pointer form),
// that *mfr lies inside the data at our company identifier, that nothing is
// written on false, and that the found structure decodes the same as a copy
// of it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decode_filled.h"
#include "fuzz_check.h"
#include "ostrelble.h"
#include "record_compare.h"

namespace {

// Offset of our company identifier, or -1.
long model(const uint8_t *d, size_t n, size_t *value_len)
{
    for (size_t at = 0; at < n;) {
        const size_t len = d[at];
        if (len == 0 || at + 1 + len > n)
            return -1;
        if (d[at + 1] == 0xFF && len >= 3 && d[at + 2] == 0xE1 && d[at + 3] == 0x02) {
            *value_len = len - 1;
            return static_cast<long>(at + 2);
        }
        at += 1 + len;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    uint8_t *ad = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
    FUZZ_CHECK(ad != nullptr);
    if (size != 0)
        memcpy(ad, input, size);
    else
        ad[0] = 0; // never read; set so that no byte handed over is indeterminate

    size_t         want_len = 0;
    const long     want     = model(ad, size, &want_len);
    const uint8_t  marker   = 0;
    const uint8_t *mfr      = &marker;
    size_t         mfr_len  = 0xDEAD;
    const bool     found    = ostrelble_find_mfr_data(ad, size, &mfr, &mfr_len);
    FUZZ_CHECK(found == (want >= 0));
    if (found) {
        FUZZ_CHECK(mfr == ad + want);
        FUZZ_CHECK(mfr_len == want_len);
        FUZZ_CHECK(mfr_len >= 2 && mfr[0] == 0xE1 && mfr[1] == 0x02);
        FUZZ_CHECK(static_cast<size_t>(mfr - ad) + mfr_len <= size);

        // The data in place decodes as a copy of it does.
        uint8_t key[16] = {0};
        key[0]          = mfr_len > 9 ? mfr[9] : 0;
        uint8_t *copy   = static_cast<uint8_t *>(malloc(mfr_len));
        memcpy(copy, mfr, mfr_len);
        ostrelble_record_t a, b;
        const int          in_place = testing_support::decode_filled(mfr, mfr_len, key, &a);
        FUZZ_CHECK(in_place == testing_support::decode_filled(copy, mfr_len, key, &b));
        // Field by field: what padding holds is not promised.
        if (in_place == OSTRELBLE_OK)
            FUZZ_CHECK(testing_support::same_record(a, b));
        else
            FUZZ_CHECK(testing_support::untouched(a) && testing_support::untouched(b));
        free(copy);
    } else {
        FUZZ_CHECK(mfr == &marker && mfr_len == 0xDEAD);
    }
    free(ad);
    return 0;
}
