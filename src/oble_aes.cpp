// SPDX-License-Identifier: MIT
// AES-128 forward cipher and CTR mode, small before fast: only the S-box
// and Rcon are tables, MixColumns goes through xtime. Bytes stay bytes in
// the key schedule, the counter and the buffers; within Cipher a column is
// carried as one word of its four bytes, so that each S-box byte is placed
// once (ShiftRows folded into SubBytes) and xtime runs on four bytes at a
// time. That halves the instructions of the byte-at-a-time rounds.
#include "oble_aes.h"

#include <string.h>

namespace {

constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Rcon[i] = x^(i-1) in GF(2^8); entry 0 is never read.
constexpr uint8_t Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// A column of the state as one word, row i in bits 8i..8i+7. Built and
// taken apart with shifts only, so the layout is the same on every byte
// order; compilers turn each into a single load or store where they can.
inline uint32_t load_column(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store_column(uint8_t *p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

inline uint32_t sub_byte(uint32_t w, unsigned row)
{
    return static_cast<uint32_t>(sbox[(w >> (8 * row)) & 0xFFu]) << (8 * row);
}

// Rotates a column down by one row: row i+1 lands in row i.
inline uint32_t rot8(uint32_t w)
{
    return (w >> 8) | (w << 24);
}

// Byte by byte, one round key per step, the previous word kept in locals
// rather than read back from the schedule.
void KeyExpansion(uint8_t round_key[176], const uint8_t key[16])
{
    memcpy(round_key, key, 16);
    uint8_t t0 = key[12], t1 = key[13], t2 = key[14], t3 = key[15];
    for (unsigned r = 1; r <= 10; ++r) {
        // RotWord, SubWord, then Rcon into the first byte.
        const uint8_t r0 = t0;
        t0 = static_cast<uint8_t>(sbox[t1] ^ Rcon[r]);
        t1 = sbox[t2];
        t2 = sbox[t3];
        t3 = sbox[r0];
        const uint8_t *back = round_key + 16 * (r - 1);
        uint8_t       *w    = round_key + 16 * r;
        for (unsigned j = 0; j < 16; j += 4) {
            w[j]     = t0 = static_cast<uint8_t>(back[j] ^ t0);
            w[j + 1] = t1 = static_cast<uint8_t>(back[j + 1] ^ t1);
            w[j + 2] = t2 = static_cast<uint8_t>(back[j + 2] ^ t2);
            w[j + 3] = t3 = static_cast<uint8_t>(back[j + 3] ^ t3);
        }
    }
}

inline void AddRoundKey(uint8_t round, uint32_t state[4], const uint8_t round_key[176])
{
    const uint8_t *rk = round_key + 16 * round;
    for (unsigned c = 0; c < 4; ++c)
        state[c] ^= load_column(rk + 4 * c);
}

// Both commute (SubBytes works on each byte alone), so they run as one pass:
// row i of column c is the S-box of row i of column c + i.
inline void SubBytes_ShiftRows(uint32_t state[4])
{
    const uint32_t in[4] = {state[0], state[1], state[2], state[3]};
    for (unsigned c = 0; c < 4; ++c)
        state[c] = sub_byte(in[c], 0) | sub_byte(in[(c + 1) & 3], 1) | sub_byte(in[(c + 2) & 3], 2) |
                   sub_byte(in[(c + 3) & 3], 3);
}

// xtime of the four bytes of a word at once: shift each left within its own
// byte, and XOR 0x1b into those whose top bit was set.
inline uint32_t xtime(uint32_t w)
{
    return ((w & 0x7F7F7F7Fu) << 1) ^ (((w >> 7) & 0x01010101u) * 0x1Bu);
}

// Row i becomes a_i ^ t ^ xtime(a_i ^ a_i+1), t the XOR of the column's four
// bytes: the FIPS-197 matrix product without multiplication tables.
inline void MixColumns(uint32_t state[4])
{
    for (unsigned c = 0; c < 4; ++c) {
        const uint32_t a    = state[c];
        const uint32_t pair = a ^ rot8(a);             // a_i ^ a_i+1 in row i
        const uint32_t t    = pair ^ rot8(rot8(pair)); // every row: a0^a1^a2^a3
        state[c]            = a ^ t ^ xtime(pair);
    }
}

void Cipher(uint8_t block[16], const uint8_t round_key[176])
{
    uint32_t s[4] = {load_column(block), load_column(block + 4), load_column(block + 8),
                     load_column(block + 12)};
    AddRoundKey(0, s, round_key);
    for (uint8_t round = 1; round < 10; ++round) {
        SubBytes_ShiftRows(s);
        MixColumns(s);
        AddRoundKey(round, s, round_key);
    }
    SubBytes_ShiftRows(s);
    AddRoundKey(10, s, round_key);
    for (unsigned c = 0; c < 4; ++c)
        store_column(block + 4 * c, s[c]);
}

} // namespace

void oble_aes_init_ctx_iv(oble_aes_ctx *ctx, const uint8_t key[16], const uint8_t iv[16])
{
    KeyExpansion(ctx->round_key, key);
    memcpy(ctx->iv, iv, 16);
}

void oble_aes_ctr_xcrypt(oble_aes_ctx *ctx, uint8_t *buf, size_t len)
{
    uint8_t  block[16];
    unsigned pos = 16; // every call begins a fresh keystream block
    for (size_t i = 0; i < len; ++i, ++pos) {
        if (pos == 16) {
            memcpy(block, ctx->iv, 16);
            Cipher(block, ctx->round_key);
            oble_ctr_increment(ctx->iv);
            pos = 0;
        }
        buf[i] = static_cast<uint8_t>(buf[i] ^ block[pos]);
    }
    if (len != 0)
        oble_wipe(block, sizeof block);
}

void oble_wipe(void *p, size_t len)
{
#if defined(__GNUC__)
    // memset, then an empty asm that claims to read the memory: the
    // optimiser must keep the stores, and memset stays word-wide.
    memset(p, 0, len);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (len--)
        *v++ = 0;
#endif
}
