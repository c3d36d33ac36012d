// SPDX-License-Identifier: MIT
// Fuzzes the default AES-128-CTR provider, and the hardware provider where
// the CPU has one, against OpenSSL's AES-128-CTR.
//
// Input: 16 key bytes, 16 counter-block bytes (both zero-padded when the
// input is shorter), then up to 256 data bytes. Every buffer is a heap block
// of exactly its size. Out of place the output must equal OpenSSL's and the
// input, key and counter block stay as they were; in place likewise; the user
// pointer changes nothing; length 0 touches nothing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "openssl_ctr.h"
#include "ostrelble.h"

namespace {

constexpr size_t max_len = 256;

uint8_t *heap_copy(const uint8_t *src, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(malloc(n == 0 ? 1 : n));
    FUZZ_CHECK(p != nullptr);
    if (n != 0)
        memcpy(p, src, n);
    else
        p[0] = 0; // never read; set so that no byte handed over is indeterminate
    return p;
}

// One provider, out of place then in place, against OpenSSL's output.
void check_provider(ostrelble_aes_ctr_fn fn, const uint8_t head[32], const uint8_t *data, size_t len,
                    const uint8_t *want)
{
    uint8_t *key     = heap_copy(head, 16);
    uint8_t *counter = heap_copy(head + 16, 16);
    uint8_t *in      = heap_copy(data, len);
    uint8_t *out     = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
    memset(out, 0x5C, len == 0 ? 1 : len);

    int user = 0;
    FUZZ_CHECK(fn(key, counter, in, out, len, &user) == 0);
    if (len == 0)
        FUZZ_CHECK(out[0] == 0x5C);
    else
        FUZZ_CHECK(memcmp(out, want, len) == 0);
    FUZZ_CHECK(len == 0 || memcmp(in, data, len) == 0);
    FUZZ_CHECK(memcmp(key, head, 16) == 0 && memcmp(counter, head + 16, 16) == 0);

    FUZZ_CHECK(fn(key, counter, in, in, len, nullptr) == 0);
    FUZZ_CHECK(len == 0 || memcmp(in, want, len) == 0);
    FUZZ_CHECK(memcmp(counter, head + 16, 16) == 0);

    free(out);
    free(in);
    free(counter);
    free(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    uint8_t      head[32] = {0};
    const size_t head_len = size < 32 ? size : 32;
    if (head_len != 0)
        memcpy(head, input, head_len);
    size_t len = size - head_len;
    if (len > max_len)
        len = max_len;
    const uint8_t *data = input + head_len;

    uint8_t want[max_len];
    if (len != 0)
        FUZZ_CHECK(testing_support::openssl_aes128_ctr(head, head + 16, data, want, len));

    check_provider(ostrelble_aes_ctr_default, head, data, len, want);
    static const ostrelble_aes_ctr_fn hw = ostrelble_aes_ctr_hw(); // null without AES instructions
    if (hw != nullptr)
        check_provider(hw, head, data, len, want);
    return 0;
}
