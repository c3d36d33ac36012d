// SPDX-License-Identifier: MIT
// The word-oriented AES-128 cipher, fast before small: the key schedule is
// expanded once per call, and within a block a column is carried as one
// word of its four bytes, so that each S-box byte is placed once (ShiftRows
// folded into SubBytes) and xtime runs on four bytes at a time. Only the
// S-box and Rcon are tables. Half the instructions of the byte-at-a-time
// rounds in oble_aes_compact.cpp, for about 400 more bytes of code and a
// 176-byte schedule on the stack.
#include "oble_aes.h"

#if !OBLE_AES_COMPACT

#  include <string.h>

namespace {

constexpr const uint8_t *sbox = oble_aes_sbox;

// Rcon[i] = x^(i-1) in GF(2^8); entry 0 is never read.
constexpr uint8_t Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// A column of the state as one word, row i in bits 8i..8i+7. Built and
// taken apart with shifts only, so the layout is the same on every byte
// order; compilers turn each into a single load or store where they can.
inline uint32_t load_column(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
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
        const uint8_t r0    = t0;
        t0                  = static_cast<uint8_t>(sbox[t1] ^ Rcon[r]);
        t1                  = sbox[t2];
        t2                  = sbox[t3];
        t3                  = sbox[r0];
        const uint8_t *back = round_key + 16 * (r - 1);
        uint8_t       *w    = round_key + 16 * r;
        for (unsigned j = 0; j < 16; j += 4) {
            w[j] = t0 = static_cast<uint8_t>(back[j] ^ t0);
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

inline void Cipher(const uint8_t in[16], uint8_t block[16], const uint8_t round_key[176])
{
    uint32_t s[4] = {load_column(in), load_column(in + 4), load_column(in + 8), load_column(in + 12)};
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

void oble_aes_encrypt_block(const oble_aes_ctx *ctx, const uint8_t in[16], uint8_t out[16])
{
    Cipher(in, out, ctx->round_key);
}

#endif // !OBLE_AES_COMPACT
