// SPDX-License-Identifier: MIT
// The byte-oriented AES-128 cipher, small before fast, for firmware: the
// context keeps only the key, and each block derives round key r + 1 from
// round key r in a 16-byte buffer as it goes, so neither the 176-byte
// schedule nor Rcon exists (Rcon is doubled in GF(2^8) per round).
// Everything works on single bytes: no word packing, no multiplication
// tables, one loop per step.
#include "oble_aes.h"

#if OBLE_AES_COMPACT

#  include <string.h>

namespace {

// Doubling in GF(2^8); the reduction is masked in, not branched on.
inline uint8_t xtime(uint8_t b)
{
    return static_cast<uint8_t>((b << 1) ^ (-(b >> 7) & 0x1B));
}

} // namespace

void oble_aes_init_ctx_iv(oble_aes_ctx *ctx, const uint8_t key[16], const uint8_t iv[16])
{
    for (unsigned i = 0; i < 16; ++i) { // one loop is smaller than two copies
        ctx->key[i] = key[i];
        ctx->iv[i]  = iv[i];
    }
}

void oble_aes_encrypt_block(const oble_aes_ctx *ctx, const uint8_t in[16], uint8_t block[16])
{
    uint8_t        rk[16], t[16];
    uint8_t        rcon = 1;
    const uint8_t *src  = in;       // the state: the input until round 1 writes block
    const uint8_t *key  = ctx->key; // the round key: the cipher key until rk holds round key 1
    for (unsigned round = 1;; ++round) {
        // AddRoundKey with round key round - 1, and round key round into rk:
        // its first word takes SubWord(RotWord) of the old last word (not
        // yet overwritten when read) and rcon, each later word the new word
        // before it. (After the last round one schedule step too many.)
        for (unsigned i = 0; i < 16; ++i) {
            block[i] = static_cast<uint8_t>(src[i] ^ key[i]);
            rk[i]    = static_cast<uint8_t>(
                key[i] ^ (i >= 4 ? rk[i - 4] : oble_aes_sbox[key[12 + ((i + 1) & 3)]] ^ (i == 0 ? rcon : 0)));
        }
        rcon = xtime(rcon);
        src  = block;
        key  = rk;
        if (round == 11)
            break;
        // SubBytes and ShiftRows in one pass: byte i (row i & 3) comes from
        // the column that row's shift brings here.
        for (unsigned i = 0; i < 16; ++i)
            t[i] = oble_aes_sbox[block[(i + 4 * (i & 3)) & 15]];
        // MixColumns, but not in the last round: row r of a column becomes
        // a_r ^ x ^ xtime(a_r ^ a_r+1), x the XOR of the column's bytes.
        const uint8_t mix = round == 10 ? 0 : 0xFF;
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned c = i & 12u;
            const uint8_t  a = t[i];
            const uint8_t  x = static_cast<uint8_t>(t[c] ^ t[c + 1] ^ t[c + 2] ^ t[c + 3] ^
                                                   xtime(static_cast<uint8_t>(a ^ t[c | ((i + 1) & 3)])));
            block[i]         = static_cast<uint8_t>(a ^ (x & mix));
        }
    }
    oble_wipe(rk, sizeof rk); // a round key gives the key back
}

#endif // OBLE_AES_COMPACT
