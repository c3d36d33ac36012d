// SPDX-License-Identifier: MIT
// The AES-128 engine against published vectors: FIPS-197 Appendix A.1 (key
// expansion) and C.1 (cipher), NIST SP 800-38A F.5.1 (CTR-AES128.Encrypt).
// Built once per engine variant (test_aes_engine_word, _compact).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "oble_aes.h"
#include "ostrelble.h"

// The variant chosen by OSTRELBLE_AES_COMPACT=0/1 is the one compiled.
static_assert(OBLE_AES_COMPACT == OSTRELBLE_TEST_EXPECT_COMPACT, "engine variant differs from the build's");

namespace {

// An array cannot be returned by value, but a struct holding one can. So h(...).b can be used
// directly as an argument; the temporary lives until the end of that full expression, and its
// pointer must not be kept longer.
struct hex16 {
    uint8_t b[16];
};

// Turns 32 hex digits into 16 bytes, first pair first. The text must hold all 32, since the loop
// steps through it without looking for its end.
hex16 h(const char *text)
{
    hex16 out{};
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        // The width of 2 stops each read after one pair: "2b7e" gives 0x2b at offset 0, then 0x7e
        // at offset 2.
        sscanf(text + 2 * i, "%2x", &v);
        out.b[i] = static_cast<uint8_t>(v);
    }
    return out;
}

TEST(AesEngine, Fips197KeyExpansion)
{
    oble_aes_ctx ctx;
    const hex16  key = h("2b7e151628aed2a6abf7158809cf4f3c");
    const hex16  iv  = h("00000000000000000000000000000000");
    oble_aes_init_ctx_iv(&ctx, key.b, iv.b);
#if OBLE_AES_COMPACT
    // Only the key is kept; the rounds derive the rest, which the cipher
    // vectors below check.
    EXPECT_EQ(0, memcmp(ctx.key, key.b, 16));
#else
    EXPECT_EQ(0, memcmp(ctx.round_key, key.b, 16));
    // w[40..43], the last round key (Appendix A.1).
    const hex16 last = h("d014f9a8c9ee2589e13f0cc8b6630ca6");
    EXPECT_EQ(0, memcmp(ctx.round_key + 160, last.b, 16));
#endif
}

TEST(AesEngine, Fips197CipherExample)
{
    // A counter block equal to the plaintext makes the keystream AES(plaintext).
    oble_aes_ctx ctx;
    const hex16  key   = h("000102030405060708090a0b0c0d0e0f");
    const hex16  plain = h("00112233445566778899aabbccddeeff");
    const hex16  ct    = h("69c4e0d86a7b0430d8cdb78070b4c55a");
    oble_aes_init_ctx_iv(&ctx, key.b, plain.b);
    uint8_t buf[16] = {0};
    oble_aes_ctr_xcrypt(&ctx, buf, 16);
    EXPECT_EQ(0, memcmp(buf, ct.b, 16));
}

const char *const sp800_plain[4]  = {"6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
                                     "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
const char *const sp800_cipher[4] = {"874d6191b620e3261bef6864990db6ce", "9806f66b7970fdff8617187bb9fffdff",
                                     "5ae4df3edbd5d35e5b4f09020db03eab", "1e031dda2fbe03d1792170a0f3009cee"};

void sp800(uint8_t plain[64], uint8_t cipher[64])
{
    for (int i = 0; i < 4; ++i) {
        memcpy(plain + 16 * i, h(sp800_plain[i]).b, 16);
        memcpy(cipher + 16 * i, h(sp800_cipher[i]).b, 16);
    }
}

TEST(AesEngine, Sp800_38aCtrExample)
{
    uint8_t plain[64], cipher[64];
    sp800(plain, cipher);
    const hex16 key = h("2b7e151628aed2a6abf7158809cf4f3c");
    const hex16 ctr = h("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

    oble_aes_ctx ctx;
    oble_aes_init_ctx_iv(&ctx, key.b, ctr.b);
    oble_aes_ctr_xcrypt(&ctx, plain, 64);
    EXPECT_EQ(0, memcmp(plain, cipher, 64));
    // Four blocks add 4 to the counter: ff becomes 03 and the carry turns fe in byte 14 into ff.
    EXPECT_EQ(0, memcmp(ctx.iv, h("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03").b, 16));

    // The provider gives the same, in place and out of place.
    sp800(plain, cipher);
    uint8_t out[64];
    ASSERT_EQ(ostrelble_aes_ctr_default(key.b, ctr.b, plain, out, 64, nullptr), 0);
    EXPECT_EQ(0, memcmp(out, cipher, 64));
    // The in-place call comes last because it overwrites plain, which the call before still needs
    // as input.
    ASSERT_EQ(ostrelble_aes_ctr_default(key.b, ctr.b, plain, plain, 64, nullptr), 0);
    EXPECT_EQ(0, memcmp(plain, cipher, 64));
}

TEST(AesEngine, EveryCallStartsAFreshBlock)
{
    uint8_t plain[64], cipher[64];
    sp800(plain, cipher);
    const hex16  key = h("2b7e151628aed2a6abf7158809cf4f3c");
    const hex16  ctr = h("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    oble_aes_ctx ctx;
    oble_aes_init_ctx_iv(&ctx, key.b, ctr.b);

    uint8_t first[5];
    memcpy(first, plain, 5);
    oble_aes_ctr_xcrypt(&ctx, first, 5);
    EXPECT_EQ(0, memcmp(first, cipher, 5));

    uint8_t     none[1] = {0x42};
    const hex16 before  = [&] {
        hex16 v;
        memcpy(v.b, ctx.iv, 16);
        return v;
    }();
    oble_aes_ctr_xcrypt(&ctx, none, 0);
    EXPECT_EQ(none[0], 0x42);
    EXPECT_EQ(0, memcmp(ctx.iv, before.b, 16)) << "length 0 leaves the counter";

    // The next call uses block 2's whole keystream, not block 1's leftovers.
    uint8_t second[16];
    memcpy(second, plain + 16, 16);
    oble_aes_ctr_xcrypt(&ctx, second, 16);
    EXPECT_EQ(0, memcmp(second, cipher + 16, 16));
}

TEST(AesEngine, CounterCarriesAcrossAllSixteenBytes)
{
    // The expected values are the start plus 2. All ones wraps to zero after the first block and
    // stands at 1 after the second; ...fffffe passes ffffff and reaches 01000000.
    const struct {
        const char *start, *after_two_blocks;
    } cases[] = {
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000001"},
        {"000000000000000000000000000000ff", "00000000000000000000000000000101"},
        {"00000000000000000000000000fffffe", "00000000000000000000000001000000"},
    };
    const hex16 key = h("000102030405060708090a0b0c0d0e0f");
    for (const auto &c : cases) {
        oble_aes_ctx ctx;
        oble_aes_init_ctx_iv(&ctx, key.b, h(c.start).b);
        // 21 bytes are one full block and a 5-byte tail, so the tail must advance the counter too.
        uint8_t buf[21] = {0};
        oble_aes_ctr_xcrypt(&ctx, buf, 21);
        EXPECT_EQ(0, memcmp(ctx.iv, h(c.after_two_blocks).b, 16)) << c.start;
    }
}

TEST(DefaultProvider, ContractProperties)
{
    const hex16 key = h("3f7a1c9e5b2d8046f1e3a5c7092b4d6e");
    const hex16 ctr = h("341200000000000000000000000000ff");
    uint8_t     in[40], out[40], back[40];
    for (int i = 0; i < 40; ++i)
        in[i] = static_cast<uint8_t>(i * 7 + 1);
    hex16 ctr_copy = ctr;

    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ostrelble_aes_ctr_default(key.b, ctr_copy.b, in, out, 0, nullptr), 0);
    EXPECT_TRUE(std::all_of(out, out + 40, [](uint8_t b) { return b == 0xEE; })) << "length 0";

    int     token = 0;
    uint8_t with_user[40];
    ASSERT_EQ(ostrelble_aes_ctr_default(key.b, ctr_copy.b, in, out, 40, nullptr), 0);
    ASSERT_EQ(ostrelble_aes_ctr_default(key.b, ctr_copy.b, in, with_user, 40, &token), 0);
    EXPECT_EQ(0, memcmp(out, with_user, 40)) << "the user pointer changes nothing";
    EXPECT_EQ(0, memcmp(ctr_copy.b, ctr.b, 16)) << "the caller's counter block is only read";
    EXPECT_EQ(in[0], 1) << "out of place leaves the input";

    ASSERT_EQ(ostrelble_aes_ctr_default(key.b, ctr.b, out, back, 40, nullptr), 0);
    EXPECT_EQ(0, memcmp(back, in, 40)) << "applying it twice gives the input back";
}

} // namespace
