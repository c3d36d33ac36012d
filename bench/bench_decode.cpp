// SPDX-License-Identifier: MIT
// Timing of the hot path: decode per family and provider, each provider alone
// on 21 bytes, a bare OpenSSL EVP call for comparison, the predicates, key
// text, and decode throughput on 1 to 8 threads. scripts/bench_table.py turns
// one run into the table of docs/performance.md.
#include <stdint.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench_fixtures.h"

#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
#  include <openssl/evp.h>
#endif

namespace {

// Hands the ciphertext through unchanged: what a decode costs besides AES.
int passthrough(const uint8_t *, const uint8_t *, const uint8_t *in, uint8_t *out, size_t len, void *)
{
    for (size_t i = 0; i < len; ++i)
        out[i] = in[i];
    return 0;
}

void decode_loop(benchmark::State &state, bench::provider p, bench::family f)
{
    bench::install(p);
    const bench::advertisement adv = bench::make_advertisement(f);
    ostrelble_record_t         rec;
    for (auto _ : state) {
        const int rc = ostrelble_decode(adv.bytes, sizeof adv.bytes, bench::key, &rec);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(rec);
    }
    ostrelble_set_aes_ctr(nullptr, nullptr);
}

// A fresh key on every call (one byte changes), so no provider can profit
// from a schedule it might have kept.
void cipher_loop(benchmark::State &state, bench::provider p)
{
    uint8_t       key[16];
    uint8_t       buf[21]     = {0};
    const uint8_t counter[16] = {0x34, 0x12};
    memcpy(key, bench::key, sizeof key);
    uint8_t n = 0;
    for (auto _ : state) {
        key[15] = n++;
        benchmark::DoNotOptimize(key);
        const int rc = p.fn(key, counter, buf, buf, sizeof buf, nullptr);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
    }
}

#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
// The quickest way a host can call OpenSSL: one context kept for good, only
// re-keyed per call (EVP_EncryptInit_ex with a NULL cipher), then one update.
void openssl_evp_reused_ctx(benchmark::State &state)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, nullptr, nullptr);
    uint8_t       key[16];
    uint8_t       buf[21]     = {0};
    const uint8_t counter[16] = {0x34, 0x12};
    memcpy(key, bench::key, sizeof key);
    uint8_t n = 0;
    for (auto _ : state) {
        key[15] = n++;
        benchmark::DoNotOptimize(key);
        int out_len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, counter);
        EVP_EncryptUpdate(ctx, buf, &out_len, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    EVP_CIPHER_CTX_free(ctx);
}

// For comparison only: the same context with the key left as it was and
// just the counter block set again. A decoder cannot do this across devices.
void openssl_evp_reused_ctx_same_key(benchmark::State &state)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, bench::key, nullptr);
    uint8_t       buf[21]     = {0};
    const uint8_t counter[16] = {0x34, 0x12};
    for (auto _ : state) {
        int out_len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter);
        EVP_EncryptUpdate(ctx, buf, &out_len, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    EVP_CIPHER_CTX_free(ctx);
}
#endif

void predicates(benchmark::State &state)
{
    const bench::advertisement adv = bench::make_advertisement(bench::families[0]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(adv);
        bool a = ostrelble_is_product_adv(adv.bytes, sizeof adv.bytes);
        bool b = ostrelble_key_matches(adv.bytes, sizeof adv.bytes, bench::key);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

void parse_key(benchmark::State &state)
{
    const char *text = ref_key_hex;
    uint8_t     key[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        const bool ok = ostrelble_parse_key(text, key);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(key);
    }
}

// Aggregate throughput: every thread decodes its own copy of the five
// families into its own record; nothing is shared but read-only tables.
void decode_threads(benchmark::State &state, bench::provider p)
{
    if (state.thread_index() == 0)
        bench::install(p);
    bench::advertisement advs[bench::family_count];
    for (size_t f = 0; f < bench::family_count; ++f)
        advs[f] = bench::make_advertisement(bench::families[f]);
    uint8_t key[16];
    memcpy(key, bench::key, sizeof key);
    ostrelble_record_t rec;
    size_t             f = 0;
    for (auto _ : state) {
        const int rc = ostrelble_decode(advs[f].bytes, sizeof advs[f].bytes, key, &rec);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(rec);
        f = f + 1 == bench::family_count ? 0 : f + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char **argv)
{
    bench::provider ps[4];
    const size_t    np = bench::providers(ps);

    for (size_t i = 0; i < np; ++i)
        for (const bench::family &f : bench::families)
            benchmark::RegisterBenchmark((std::string("decode/") + ps[i].name + "/" + f.name).c_str(), decode_loop,
                                         ps[i], f);
    for (const bench::family &f : bench::families)
        benchmark::RegisterBenchmark((std::string("decode/passthrough/") + f.name).c_str(), decode_loop,
                                     bench::provider{"passthrough", passthrough}, f);
    for (size_t i = 0; i < np; ++i)
        benchmark::RegisterBenchmark((std::string("cipher21/") + ps[i].name).c_str(), cipher_loop, ps[i]);
#if defined(OSTRELBLE_BENCH_WITH_OPENSSL)
    benchmark::RegisterBenchmark("cipher21/openssl_evp_reused_ctx", openssl_evp_reused_ctx);
    benchmark::RegisterBenchmark("cipher21/openssl_evp_reused_ctx_same_key", openssl_evp_reused_ctx_same_key);
#endif
    benchmark::RegisterBenchmark("predicates", predicates);
    benchmark::RegisterBenchmark("parse_key", parse_key);
    // The threads benchmark's provider: the default, so the goal measures the
    // library's own code; the hardware one beside it.
    for (size_t i = 0; i < np && i < 2; ++i)
        benchmark::RegisterBenchmark((std::string("decode_threads/") + ps[i].name).c_str(), decode_threads, ps[i])
            ->ThreadRange(1, 8)
            ->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
