// SPDX-License-Identifier: MIT
// Many threads decoding every family at once must each get what a single
// thread gets: decode keeps all working data on its own stack, and an
// installed host cipher is called concurrently with one shared user pointer.
// Run under the tsan preset this also proves the absence of data races.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrelble.h"
#if defined(OSTRELBLE_HARDENING_WITH_OPENSSL)
#  include "ostrelble_openssl.h"
#endif
#if defined(OSTRELBLE_HARDENING_WITH_MBEDTLS)
#  include "ostrelble_mbedtls.h"
#endif
#include "decode_filled.h"
#include "record_compare.h"
#include "reference_vectors.h"

namespace {

using testing_support::same_record;

constexpr unsigned thread_count = 8;
constexpr unsigned passes       = 20;

struct decode_case {
    std::vector<uint8_t> adv;
    const uint8_t       *key;
    int                  code;     // single-threaded result
    ostrelble_record_t   expected; // meaningful when code is OSTRELBLE_OK
};

// Wrong key whose first byte still passes the key check: decodes to noise.
uint8_t late_wrong_key[16];

// Every family at full length, every cut from 0 to 30 bytes, a long input,
// each reference re-labelled with every record type up to 16, and a key that
// only agrees in its first byte: successes and every error code mixed.
std::vector<decode_case> make_cases()
{
    memcpy(late_wrong_key, ref_key, 16);
    late_wrong_key[15] = static_cast<uint8_t>(~late_wrong_key[15]);

    std::vector<decode_case> cases;
    auto                     add = [&](std::vector<uint8_t> adv, const uint8_t *key) {
        decode_case c;
        c.adv  = std::move(adv);
        c.key  = key;
        c.code = 0;
        memset(&c.expected, 0, sizeof c.expected);
        cases.push_back(std::move(c));
    };
    for (const ref_vector &ad : ref_vectors) {
        const std::vector<uint8_t> full(ad.bytes, ad.bytes + sizeof ad.bytes);
        for (size_t len = 0; len <= full.size(); ++len)
            add(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(len)), ref_key);
        std::vector<uint8_t> longer = full;
        longer.resize(48, 0xC3);
        add(longer, ref_key);
        for (uint8_t record_type = 0; record_type <= 16; ++record_type) {
            std::vector<uint8_t> relabelled = full;
            relabelled[6]                   = record_type;
            add(relabelled, ref_key);
        }
        add(full, late_wrong_key);
    }
    return cases;
}

// Single-threaded results under whatever cipher is installed now.
void record_expectations(std::vector<decode_case> &cases)
{
    for (decode_case &c : cases) {
        memset(&c.expected, 0, sizeof c.expected);
        c.code = ostrelble_decode(c.adv.data(), c.adv.size(), c.key, &c.expected);
    }
}

// Runs all cases on thread_count threads at once, each starting at its own
// offset so that different families are in flight together; returns the
// number of results that differ from the single-threaded ones.
unsigned decode_on_many_threads(const std::vector<decode_case> &cases)
{
    std::atomic<unsigned>    waiting{thread_count};
    std::vector<unsigned>    mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0)
                std::this_thread::yield();
            for (unsigned pass = 0; pass < passes; ++pass) {
                for (size_t i = 0; i < cases.size(); ++i) {
                    const decode_case &c = cases[(i + t * 37u) % cases.size()];
                    ostrelble_record_t rec;
                    const int          code = testing_support::decode_filled(c.adv.data(), c.adv.size(), c.key, &rec);
                    if (code != c.code || (code == OSTRELBLE_OK && !same_record(rec, c.expected)))
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    unsigned total = 0;
    for (unsigned m : mismatches)
        total += m;
    return total;
}

// A thread-safe host cipher: the default provider, counting its calls
// through the shared user pointer.
int counting_provider(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len,
                      void *user)
{
    static_cast<std::atomic<unsigned long> *>(user)->fetch_add(1, std::memory_order_relaxed);
    return ostrelble_aes_ctr_default(key, counter, in, out, len, nullptr);
}

bool covers_every_family(const std::vector<decode_case> &cases)
{
    bool seen[9] = {false};
    for (const decode_case &c : cases)
        if (c.code == OSTRELBLE_OK && c.expected.type < 9)
            seen[c.expected.type] = true;
    return seen[1] && seen[2] && seen[3] && seen[4] && seen[8];
}

TEST(Concurrency, ThreadsThroughDefaultProviderMatchOneThread)
{
    std::vector<decode_case> cases = make_cases();
    record_expectations(cases);
    ASSERT_TRUE(covers_every_family(cases));

    EXPECT_EQ(decode_on_many_threads(cases), 0u);
}

TEST(Concurrency, ThreadsThroughHostCipherMatchOneThread)
{
    std::vector<decode_case> cases = make_cases();
    record_expectations(cases); // default provider: the reference results

    std::atomic<unsigned long> calls{0};
    ostrelble_set_aes_ctr(counting_provider, &calls); // no decode is running
    std::vector<decode_case> through_host = cases;
    record_expectations(through_host);
    const unsigned long calls_per_pass = calls.load();
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(through_host[i].code, cases[i].code) << "case " << i;
        if (cases[i].code == OSTRELBLE_OK) {
            ASSERT_TRUE(same_record(through_host[i].expected, cases[i].expected)) << "case " << i;
        }
    }

    calls.store(0);
    const unsigned mismatches = decode_on_many_threads(cases);
    ostrelble_set_aes_ctr(nullptr, nullptr); // threads have joined

    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(calls.load(), calls_per_pass * passes * thread_count);
}

// ostrelble_decrypt keeps its working data on its own stack too: decrypts
// and decodes of every case mixed on many threads give the single-threaded
// payloads, lengths, record types and codes.
TEST(Concurrency, DecryptOnManyThreadsMatchesOneThread)
{
    struct decrypted {
        int     code                           = 1;
        size_t  len                            = 0;
        uint8_t record_type                    = 0;
        uint8_t payload[OSTRELBLE_PAYLOAD_MAX] = {0};
        bool    operator==(const decrypted &o) const
        {
            return code == o.code && len == o.len && record_type == o.record_type &&
                   memcmp(payload, o.payload, sizeof payload) == 0;
        }
    };
    auto decrypt = [](const decode_case &c) {
        decrypted d;
        d.code = ostrelble_decrypt(c.adv.data(), c.adv.size(), c.key, d.payload, &d.len, &d.record_type);
        return d;
    };
    std::vector<decode_case> cases = make_cases();
    record_expectations(cases);
    std::vector<decrypted> expected;
    for (const decode_case &c : cases)
        expected.push_back(decrypt(c));

    std::atomic<unsigned>    waiting{thread_count};
    std::vector<unsigned>    mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0)
                std::this_thread::yield();
            for (unsigned pass = 0; pass < passes; ++pass) {
                for (size_t n = 0; n < cases.size(); ++n) {
                    const size_t       i = (n + t * 37u) % cases.size();
                    const decode_case &c = cases[i];
                    if (!(decrypt(c) == expected[i]))
                        ++mismatches[t];
                    ostrelble_record_t rec;
                    const int          code = testing_support::decode_filled(c.adv.data(), c.adv.size(), c.key, &rec);
                    if (code != c.code || (code == OSTRELBLE_OK && !same_record(rec, c.expected)))
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    unsigned total = 0;
    for (unsigned m : mismatches)
        total += m;
    EXPECT_EQ(total, 0u);
}

// The host ciphers shipped with the library, where this build has them, must
// be as safe on many threads as the default provider, and agree with it.
TEST(Concurrency, ThreadsThroughShippedHostCiphersMatchDefault)
{
    struct shipped {
        const char          *name;
        ostrelble_aes_ctr_fn fn;
    };
    const shipped ciphers[] = {
        {"hardware", ostrelble_aes_ctr_hw()}, // null without AES instructions
#if defined(OSTRELBLE_HARDENING_WITH_OPENSSL)
        {"openssl", ostrelble_openssl_aes_ctr},
#endif
#if defined(OSTRELBLE_HARDENING_WITH_MBEDTLS)
        {"mbedtls", ostrelble_mbedtls_aes_ctr},
#endif
    };
    std::vector<decode_case> cases = make_cases();
    record_expectations(cases); // default provider: the reference results

    unsigned tried = 0;
    for (const shipped &c : ciphers) {
        if (c.fn == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        ++tried;
        ostrelble_set_aes_ctr(c.fn, nullptr);
        const unsigned mismatches = decode_on_many_threads(cases);
        ostrelble_set_aes_ctr(nullptr, nullptr);
        EXPECT_EQ(mismatches, 0u);
    }
    if (tried == 0)
        GTEST_SKIP() << "no shipped host cipher in this build on this CPU";
}

} // namespace
