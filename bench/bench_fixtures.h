// SPDX-License-Identifier: MIT
// Advertisements and providers shared by the benchmark and the instruction
// counter, so both measure the same work: the tests' reference advertisements
// of the five decoded families.
#ifndef OSTRELBLE_BENCH_FIXTURES_H
#define OSTRELBLE_BENCH_FIXTURES_H

#include <stdint.h>
#include <string.h>

#include "ostrelble.h"
#include "reference_vectors.h"
#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
#  include "ostrelble_openssl.h"
#endif
#if defined(OSTRELBLE_BENCH_WITH_MBEDTLS)
#  include "ostrelble_mbedtls.h"
#endif

namespace bench {

constexpr const uint8_t *key = ref_key;

struct family {
    const char *name;      // as the benchmark names it
    int         reference; // index into ref_vectors
};

constexpr family families[] = {
    {"solar", REF_SOLAR}, {"batmon", REF_BATMON}, {"inverter", REF_INVERTER}, {"dcdc", REF_DCDC}, {"ac", REF_ACCHARGER},
};
constexpr size_t family_count = sizeof families / sizeof families[0];

// A full-length (31-byte) advertisement of one family, under `key`.
struct advertisement {
    uint8_t bytes[31];
};

inline advertisement make_advertisement(const family &f)
{
    advertisement a;
    memcpy(a.bytes, ref_vectors[f.reference].bytes, sizeof a.bytes);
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
