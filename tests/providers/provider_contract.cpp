// SPDX-License-Identifier: MIT
// Known answers from NIST SP 800-38A F.5.1 and FIPS-197 C.1, then equality
// with the default provider (and with OpenSSL as a second AES, where it is
// linked) on seeded random cases that stress block tails and counter carries.
#include "provider_contract.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "splitmix64.h"
#if defined(OSTRELBLE_TEST_WITH_OPENSSL)
#  include "openssl_ctr.h"
#endif

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const char *s)
{
    bytes out;
    for (; s[0] != '\0' && s[1] != '\0'; s += 2)
        out.push_back(static_cast<uint8_t>(strtoul(std::string(s, 2).c_str(), nullptr, 16)));
    return out;
}

// NIST SP 800-38A F.5.1 CTR-AES128.Encrypt. Its counter block ends in ff, so
// the second block already carries into byte 14.
const bytes sp800_key   = hex("2b7e151628aed2a6abf7158809cf4f3c");
const bytes sp800_ctr   = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const bytes sp800_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const bytes sp800_ciph  = hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                               "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");

class ProviderContract : public ::testing::TestWithParam<provider_case> {
protected:
    void SetUp() override
    {
        if (GetParam().fn == nullptr) {
            if (GetParam().required)
                FAIL() << GetParam().name << " unavailable although this CPU has the instructions";
            if (getenv("OSTRELBLE_EXPECT_HW") != nullptr)
                FAIL() << GetParam().name << " unavailable although OSTRELBLE_EXPECT_HW is set";
            GTEST_SKIP() << GetParam().name << " not tested: " << GetParam().why_missing;
        }
    }

    // Runs the provider out of place into a buffer with guard bytes on both
    // sides, or in place, and checks that nothing outside [0, len) moves and
    // that the counter block is only read.
    bytes run(const bytes &key, const bytes &ctr, const bytes &in, bool in_place)
    {
        constexpr size_t guard = 16;
        bytes            buf(in.size() + 2 * guard, 0xA5);
        if (!in.empty())
            memcpy(buf.data() + guard, in.data(), in.size());
        const bytes ctr_copy = ctr;
        const bytes in_copy  = in;
        uint8_t    *out      = buf.data() + guard;
        const int   rc = GetParam().fn(key.data(), ctr_copy.data(), in_place ? out : in_copy.data(), out, in.size(),
                                       nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ctr_copy, ctr) << "counter block written";
        EXPECT_EQ(in_copy, in) << "input written";
        for (size_t i = 0; i < guard; ++i) {
            EXPECT_EQ(buf[i], 0xA5) << "wrote before the output, byte " << i;
            EXPECT_EQ(buf[guard + in.size() + i], 0xA5) << "wrote past the output, byte " << i;
        }
        return bytes(out, out + in.size());
    }
};

TEST_P(ProviderContract, Sp800_38aCtrVectorAtEveryLength)
{
    // Every prefix must be the vector's prefix: short calls, exact blocks and
    // tails of one to fifteen bytes, out of place and in place.
    for (size_t len = 0; len <= sp800_plain.size(); ++len) {
        const bytes plain(sp800_plain.begin(), sp800_plain.begin() + static_cast<long>(len));
        const bytes want(sp800_ciph.begin(), sp800_ciph.begin() + static_cast<long>(len));
        EXPECT_EQ(run(sp800_key, sp800_ctr, plain, false), want) << "len " << len;
        EXPECT_EQ(run(sp800_key, sp800_ctr, plain, true), want) << "in place, len " << len;
    }
}

TEST_P(ProviderContract, Fips197AppendixC1AsOneKeystreamBlock)
{
    // With zero input the output is AES_k(counter): the plain block cipher.
    const bytes key = hex("000102030405060708090a0b0c0d0e0f");
    const bytes pt  = hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(run(key, pt, bytes(16, 0), false), hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST_P(ProviderContract, DecryptsItsOwnOutputAndKeepsNoStream)
{
    // A second call with the same arguments restarts the stream: a provider
    // that kept a keystream offset between calls would differ here.
    const bytes first  = run(sp800_key, sp800_ctr, bytes(sp800_plain.begin(), sp800_plain.begin() + 5), false);
    const bytes second = run(sp800_key, sp800_ctr, bytes(sp800_plain.begin(), sp800_plain.begin() + 5), false);
    EXPECT_EQ(first, second);
    const bytes round_trip = run(sp800_key, sp800_ctr, run(sp800_key, sp800_ctr, sp800_plain, false), true);
    EXPECT_EQ(round_trip, sp800_plain);
}

// Seeded, so a failure names a reproducible case.
bytes random_bytes(testing_support::splitmix64 &rng, size_t n)
{
    bytes b(n);
    rng.fill(b.data(), n);
    return b;
}

#if defined(OSTRELBLE_TEST_WITH_OPENSSL)
bytes openssl_ctr(const bytes &key, const bytes &ctr, const bytes &in)
{
    bytes out(in.size());
    EXPECT_TRUE(testing_support::openssl_aes128_ctr(key.data(), ctr.data(), in.data(), out.data(), in.size()));
    return out;
}
#endif

TEST_P(ProviderContract, EqualsDefaultProviderOnRandomCasesWithCarries)
{
    // Counter tails of 0..16 0xFF bytes make the increment carry across any
    // byte, across the 64-bit halves and, at sixteen, wrap to zero.
    testing_support::splitmix64 rng{0x05712E1B1Eull};
    for (unsigned i = 0; i < 600; ++i) {
        const size_t len      = static_cast<size_t>(rng.next() % 81);
        const size_t ff_tail  = static_cast<size_t>(rng.next() % 17);
        const bool   in_place = (i & 1) != 0;
        const bytes  key      = random_bytes(rng, 16);
        bytes        ctr      = random_bytes(rng, 16);
        for (size_t k = 16 - ff_tail; k < 16; ++k)
            ctr[k] = 0xFF;
        const bytes in = random_bytes(rng, len);

        bytes want(len);
        ASSERT_EQ(ostrelble_aes_ctr_default(key.data(), ctr.data(), in.data(), want.data(), len, nullptr), 0);
#if defined(OSTRELBLE_TEST_WITH_OPENSSL)
        ASSERT_EQ(want, openssl_ctr(key, ctr, in)) << "default provider disagrees with OpenSSL, case " << i;
#endif
        ASSERT_EQ(run(key, ctr, in, in_place), want) << "case " << i << ": len " << len << ", " << ff_tail
                                                     << " trailing ff, " << (in_place ? "in place" : "out of place");
    }
}

std::string case_name(const ::testing::TestParamInfo<provider_case> &info)
{
    return info.param.name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Providers, ProviderContract, ::testing::ValuesIn(providers_under_test()), case_name);
