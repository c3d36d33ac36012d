// AES-128 forward cipher and CTR mode, byte-oriented: only the S-box and
// Rcon are tables, MixColumns goes through xtime. Small before fast.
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

void KeyExpansion(uint8_t round_key[176], const uint8_t key[16])
{
    memcpy(round_key, key, 16);
    for (unsigned i = 4; i < 44; ++i) {
        const uint8_t *prev = round_key + 4 * (i - 1);
        uint8_t t0 = prev[0], t1 = prev[1], t2 = prev[2], t3 = prev[3];
        if (i % 4 == 0) {
            // RotWord, SubWord, then Rcon into the first byte.
            const uint8_t r = t0;
            t0 = static_cast<uint8_t>(sbox[t1] ^ Rcon[i / 4]);
            t1 = sbox[t2];
            t2 = sbox[t3];
            t3 = sbox[r];
        }
        const uint8_t *back = round_key + 4 * (i - 4);
        uint8_t       *w    = round_key + 4 * i;
        w[0] = static_cast<uint8_t>(back[0] ^ t0);
        w[1] = static_cast<uint8_t>(back[1] ^ t1);
        w[2] = static_cast<uint8_t>(back[2] ^ t2);
        w[3] = static_cast<uint8_t>(back[3] ^ t3);
    }
}

inline void AddRoundKey(uint8_t round, uint8_t state[16], const uint8_t round_key[176])
{
    const uint8_t *rk = round_key + 16 * round;
    for (unsigned i = 0; i < 16; ++i)
        state[i] = static_cast<uint8_t>(state[i] ^ rk[i]);
}

inline void SubBytes(uint8_t state[16])
{
    for (unsigned i = 0; i < 16; ++i)
        state[i] = sbox[state[i]];
}

// Row i is bytes i, i+4, i+8, i+12; rotate it left by i.
inline void ShiftRows(uint8_t s[16])
{
    uint8_t t = s[1];
    s[1] = s[5]; s[5] = s[9]; s[9] = s[13]; s[13] = t;

    t = s[2]; s[2] = s[10]; s[10] = t;
    t = s[6]; s[6] = s[14]; s[14] = t;

    t = s[15];
    s[15] = s[11]; s[11] = s[7]; s[7] = s[3]; s[3] = t;
}

inline uint8_t xtime(uint8_t b)
{
    return static_cast<uint8_t>((b << 1) ^ ((b >> 7) * 0x1b));
}

inline void MixColumns(uint8_t s[16])
{
    for (unsigned c = 0; c < 16; c += 4) {
        const uint8_t a0 = s[c], a1 = s[c + 1], a2 = s[c + 2], a3 = s[c + 3];
        const uint8_t t  = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
        s[c]     = static_cast<uint8_t>(a0 ^ t ^ xtime(static_cast<uint8_t>(a0 ^ a1)));
        s[c + 1] = static_cast<uint8_t>(a1 ^ t ^ xtime(static_cast<uint8_t>(a1 ^ a2)));
        s[c + 2] = static_cast<uint8_t>(a2 ^ t ^ xtime(static_cast<uint8_t>(a2 ^ a3)));
        s[c + 3] = static_cast<uint8_t>(a3 ^ t ^ xtime(static_cast<uint8_t>(a3 ^ a0)));
    }
}

void Cipher(uint8_t state[16], const uint8_t round_key[176])
{
    AddRoundKey(0, state, round_key);
    for (uint8_t round = 1; round < 10; ++round) {
        SubBytes(state);
        ShiftRows(state);
        MixColumns(state);
        AddRoundKey(round, state, round_key);
    }
    SubBytes(state);
    ShiftRows(state);
    AddRoundKey(10, state, round_key);
}

// 128-bit big-endian increment; all-FF wraps to zero.
inline void increment_counter(uint8_t iv[16])
{
    for (int i = 15; i >= 0; --i) {
        if (iv[i] != 0xFF) {
            ++iv[i];
            return;
        }
        iv[i] = 0;
    }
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
            increment_counter(ctx->iv);
            pos = 0;
        }
        buf[i] = static_cast<uint8_t>(buf[i] ^ block[pos]);
    }
    if (len != 0)
        oble_wipe(block, sizeof block);
}

void oble_wipe(void *p, size_t len)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (len--)
        *v++ = 0;
}
