// SPDX-License-Identifier: MIT
// Advertisements and providers shared by the benchmark and the instruction
// counter, so both measure the same work.
#ifndef OSTRELBLE_BENCH_FIXTURES_H
#define OSTRELBLE_BENCH_FIXTURES_H

#include <stdint.h>
#include <string.h>

#include "ostrelble.h"
#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
#  include "ostrelble_openssl.h"
#endif
#if defined(OSTRELBLE_BENCH_WITH_MBEDTLS)
#  include "ostrelble_mbedtls.h"
#endif

namespace bench {

constexpr uint8_t key[16] = {0x3f, 0x7a, 0x1c, 0x9e, 0x5b, 0x2d, 0x80, 0x46,
                             0xf1, 0xe3, 0xa5, 0xc7, 0x09, 0x2b, 0x4d, 0x6e};

struct family {
    const char *name;
    uint8_t     record_type;
};

constexpr family families[] = {
    {"solar", 1}, {"batmon", 2}, {"inverter", 3}, {"dcdc", 4}, {"ac", 8},
};
constexpr size_t family_count = sizeof families / sizeof families[0];

// A full-length (31-byte) advertisement of one family: header for `key`,
// then 21 payload bytes encrypted with the default provider.
struct advertisement {
    uint8_t bytes[31];
};

inline advertisement make_advertisement(uint8_t record_type)
{
    advertisement a;
    const uint8_t header[10] = {0xE1, 0x02, 0x10, 0x60, 0xA0, 0x00, record_type, 0x34, 0x12, key[0]};
    memcpy(a.bytes, header, sizeof header);
    uint8_t plain[21];
    for (unsigned i = 0; i < 21; ++i)
        plain[i] = static_cast<uint8_t>(0x11 * (i + 1) + record_type);
    uint8_t counter[16] = {0x34, 0x12};
    ostrelble_aes_ctr_default(key, counter, plain, a.bytes + 10, sizeof plain, nullptr);
    return a;
}

struct provider {
    const char          *name;
    ostrelble_aes_ctr_fn fn; // null: not available on this machine
};

// "default" is installed as NULL, the way a host gets the built-in provider.
inline size_t providers(provider out[4])
{
    size_t n = 0;
    out[n++] = {"default", ostrelble_aes_ctr_default};
    if (ostrelble_aes_ctr_hw() != nullptr)
        out[n++] = {"hw", ostrelble_aes_ctr_hw()};
#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
    out[n++] = {"openssl", ostrelble_openssl_aes_ctr};
#endif
#if defined(OSTRELBLE_BENCH_WITH_MBEDTLS)
    out[n++] = {"mbedtls", ostrelble_mbedtls_aes_ctr};
#endif
    return n;
}

inline void install(const provider &p)
{
    ostrelble_set_aes_ctr(p.fn == ostrelble_aes_ctr_default ? nullptr : p.fn, nullptr);
}

} // namespace bench

#endif
