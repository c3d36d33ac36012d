// SPDX-License-Identifier: MIT
// AES-128-CTR on the CPU's own AES instructions: x86-64 AES-NI and the ARMv8
// Cryptography Extensions. Each path is compiled with per-function target
// attributes, so the library needs no global -maes/-march flag and still runs
// on CPUs without the instructions: ostrelble_aes_ctr_hw() asks the CPU at
// run time and answers NULL when it cannot help. On every other target the
// file reduces to that NULL.
//
// Same contract as the default provider: any length, in place or disjoint,
// the caller's counter block only read, the whole 16-byte block incremented
// as one big-endian number, the key expanded on every call. The schedule
// lives in vector registers and the keystream never leaves them for memory
// on x86-64; on ARMv8 the few key-derived bytes that pass through the stack
// are wiped.
#include "ostrelble.h"

#include <string.h>

#include "oble_aes.h"

#if defined(__GNUC__) && defined(__x86_64__)
#  define OBLE_HW_AESNI 1
#  include <cpuid.h>
#  include <smmintrin.h>
#  include <wmmintrin.h>
#elif defined(__GNUC__) && defined(__aarch64__) && \
    (defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO) || !defined(__clang__) || __clang_major__ >= 16)
// clang before 16 declares the AES intrinsics only when the whole unit is
// built with +crypto; it then gets the path only in such builds.
#  define OBLE_HW_ARMV8 1
#  include <arm_neon.h>
#  if defined(__linux__)
#    include <sys/auxv.h>
#    ifndef HWCAP_AES
#      define HWCAP_AES (1UL << 3)
#    endif
#  endif
#endif

namespace {

#if defined(OBLE_HW_AESNI)

#  define OBLE_AESNI __attribute__((target("aes,sse4.1")))

// One FIPS-197 key-expansion round: w[i..i+3] from w[i-4..i-1], given
// AESKEYGENASSIST's SubWord(RotWord(w[i-1])) ^ Rcon in its top word.
OBLE_AESNI inline __m128i expand_round(__m128i key, __m128i assist)
{
    // Prefix XOR of the four words in two steps: w0, w0^w1, w0^w1^w2, ...
    assist = _mm_shuffle_epi32(assist, 0xFF);
    key    = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key    = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, assist);
}

OBLE_AESNI inline __m128i load16(const uint8_t *p)
{
    __m128i v;
    memcpy(&v, p, 16); // an unaligned load, without a pointer cast
    return v;
}

OBLE_AESNI inline void store16(uint8_t *p, __m128i v)
{
    memcpy(p, &v, 16);
}

// out = in ^ keystream for the n (1..15) bytes of a last, partial block, in
// pieces of 8, 4, 2 and 1 bytes as n's bits say. The keystream leaves the
// vector register for a general one, never for memory, so nothing is left
// to wipe; no byte beyond n is read or written. x86 is little-endian: a
// piece's first byte is the low byte of its word, as the keystream's is.
OBLE_AESNI inline void xor_tail(uint8_t *out, const uint8_t *in, size_t n, __m128i ks)
{
    uint64_t k = static_cast<uint64_t>(_mm_cvtsi128_si64(ks));
    if (n & 8u) {
        uint64_t w;
        memcpy(&w, in, 8);
        w ^= k;
        memcpy(out, &w, 8);
        k = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(ks, ks)));
        in += 8;
        out += 8;
    }
    if (n & 4u) {
        uint32_t w;
        memcpy(&w, in, 4);
        w ^= static_cast<uint32_t>(k);
        memcpy(out, &w, 4);
        k >>= 32;
        in += 4;
        out += 4;
    }
    if (n & 2u) {
        uint16_t w;
        memcpy(&w, in, 2);
        w = static_cast<uint16_t>(w ^ k);
        memcpy(out, &w, 2);
        k >>= 16;
        in += 2;
        out += 2;
    }
    if (n & 1u)
        *out = static_cast<uint8_t>(*in ^ k);
}

// The counter block's two big-endian halves, read one byte at a time: the
// caller has usually just written the block with narrower stores, and a
// wide load spanning several of them would wait for all to reach the cache
// instead of taking their values on the way.
OBLE_AESNI inline void load_counter(const uint8_t p[16], uint64_t *hi, uint64_t *lo)
{
    // Two independent chains of inserts, least significant byte first.
    __m128i h = _mm_cvtsi32_si128(p[7]), l = _mm_cvtsi32_si128(p[15]);
    h   = _mm_insert_epi8(h, p[6], 1);
    l   = _mm_insert_epi8(l, p[14], 1);
    h   = _mm_insert_epi8(h, p[5], 2);
    l   = _mm_insert_epi8(l, p[13], 2);
    h   = _mm_insert_epi8(h, p[4], 3);
    l   = _mm_insert_epi8(l, p[12], 3);
    h   = _mm_insert_epi8(h, p[3], 4);
    l   = _mm_insert_epi8(l, p[11], 4);
    h   = _mm_insert_epi8(h, p[2], 5);
    l   = _mm_insert_epi8(l, p[10], 5);
    h   = _mm_insert_epi8(h, p[1], 6);
    l   = _mm_insert_epi8(l, p[9], 6);
    h   = _mm_insert_epi8(h, p[0], 7);
    l   = _mm_insert_epi8(l, p[8], 7);
    *hi = static_cast<uint64_t>(_mm_cvtsi128_si64(h));
    *lo = static_cast<uint64_t>(_mm_cvtsi128_si64(l));
}

// The counter block hi:lo as bytes in wire order (x86 is little-endian, so
// each big-endian half is byte-swapped into its lane).
OBLE_AESNI inline __m128i counter_block(uint64_t hi, uint64_t lo)
{
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)), static_cast<long long>(__builtin_bswap64(hi)));
}

OBLE_AESNI int aes_ctr_aesni(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                             size_t len, void *user)
{
    (void)user;
    if (len == 0)
        return 0;

    // Written out round by round: the immediate Rcon operand requires it, and
    // it lets the CPU start on the first block while the schedule unfolds.
    const __m128i k0  = load16(key);
    const __m128i k1  = expand_round(k0, _mm_aeskeygenassist_si128(k0, 0x01));
    const __m128i k2  = expand_round(k1, _mm_aeskeygenassist_si128(k1, 0x02));
    const __m128i k3  = expand_round(k2, _mm_aeskeygenassist_si128(k2, 0x04));
    const __m128i k4  = expand_round(k3, _mm_aeskeygenassist_si128(k3, 0x08));
    const __m128i k5  = expand_round(k4, _mm_aeskeygenassist_si128(k4, 0x10));
    const __m128i k6  = expand_round(k5, _mm_aeskeygenassist_si128(k5, 0x20));
    const __m128i k7  = expand_round(k6, _mm_aeskeygenassist_si128(k6, 0x40));
    const __m128i k8  = expand_round(k7, _mm_aeskeygenassist_si128(k7, 0x80));
    const __m128i k9  = expand_round(k8, _mm_aeskeygenassist_si128(k8, 0x1B));
    const __m128i k10 = expand_round(k9, _mm_aeskeygenassist_si128(k9, 0x36));

    // The 128-bit counter as two big-endian halves; the carry crosses over.
    uint64_t hi, lo;
    load_counter(counter, &hi, &lo);
    for (size_t done = 0; done < len; done += 16) {
        __m128i s = _mm_xor_si128(counter_block(hi, lo), k0);
        s         = _mm_aesenc_si128(s, k1);
        s         = _mm_aesenc_si128(s, k2);
        s         = _mm_aesenc_si128(s, k3);
        s         = _mm_aesenc_si128(s, k4);
        s         = _mm_aesenc_si128(s, k5);
        s         = _mm_aesenc_si128(s, k6);
        s         = _mm_aesenc_si128(s, k7);
        s         = _mm_aesenc_si128(s, k8);
        s         = _mm_aesenc_si128(s, k9);
        s         = _mm_aesenclast_si128(s, k10);
        if (++lo == 0)
            ++hi;

        if (len - done >= 16) {
            store16(out + done, _mm_xor_si128(s, load16(in + done)));
        } else {
            xor_tail(out + done, in + done, len - done, s);
        }
    }
    return 0;
}

bool cpu_has_aesni()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
}

#endif // OBLE_HW_AESNI

#if defined(OBLE_HW_ARMV8)

#  if defined(__clang__)
#    define OBLE_ARMV8 __attribute__((target("crypto")))
#  else
#    define OBLE_ARMV8 __attribute__((target("+crypto")))
#  endif

// SubWord through AESE with a zero round key: a block whose four columns are
// the same word comes out of ShiftRows unchanged, so each column is just the
// S-box of that word. Bytes go through memory, which keeps this free of any
// lane-order (endianness) assumption.
OBLE_ARMV8 inline void sub_word(uint8_t w[4])
{
    uint8_t block[16];
    for (unsigned i = 0; i < 16; ++i)
        block[i] = w[i & 3];
    vst1q_u8(block, vaeseq_u8(vld1q_u8(block), vdupq_n_u8(0)));
    memcpy(w, block, 4);
    oble_wipe(block, sizeof block);
}

OBLE_ARMV8 int aes_ctr_armv8(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                             size_t len, void *user)
{
    (void)user;
    if (len == 0)
        return 0;

    static constexpr uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
    uint8x16_t               rk[11];
    uint8_t                  w[16]; // the last round key, as bytes
    memcpy(w, key, 16);
    rk[0] = vld1q_u8(w);
    for (unsigned r = 0; r < 10; ++r) {
        uint8_t t[4] = {w[13], w[14], w[15], w[12]}; // RotWord
        sub_word(t);
        t[0] = static_cast<uint8_t>(t[0] ^ rcon[r]);
        for (unsigned i = 0; i < 16; ++i) {
            w[i]     = static_cast<uint8_t>(w[i] ^ t[i & 3]);
            t[i & 3] = w[i];
        }
        rk[r + 1] = vld1q_u8(w);
    }
    oble_wipe(w, sizeof w);

    uint8_t ctr[16];
    memcpy(ctr, counter, 16);
    for (size_t done = 0; done < len; done += 16) {
        uint8x16_t s = vld1q_u8(ctr);
        for (unsigned r = 0; r < 9; ++r)
            s = vaesmcq_u8(vaeseq_u8(s, rk[r]));
        s = veorq_u8(vaeseq_u8(s, rk[9]), rk[10]);
        oble_ctr_increment(ctr);

        const size_t n = len - done < 16 ? len - done : 16;
        if (n == 16) {
            vst1q_u8(out + done, veorq_u8(s, vld1q_u8(in + done)));
        } else {
            uint8_t tail[16] = {0};
            memcpy(tail, in + done, n);
            vst1q_u8(tail, veorq_u8(s, vld1q_u8(tail)));
            memcpy(out + done, tail, n);
            oble_wipe(tail, sizeof tail);
        }
    }
    return 0;
}

bool cpu_has_armv8_aes()
{
#  if defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO) || defined(__APPLE__)
    return true; // the build already requires the instructions
#  elif defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#  else
    return false; // no portable way to ask
#  endif
}

#endif // OBLE_HW_ARMV8

} // namespace

extern "C" ostrelble_aes_ctr_fn ostrelble_aes_ctr_hw(void)
{
#if defined(OBLE_HW_AESNI)
    if (cpu_has_aesni())
        return aes_ctr_aesni;
#elif defined(OBLE_HW_ARMV8)
    if (cpu_has_armv8_aes())
        return aes_ctr_armv8;
#endif
    return nullptr;
}
