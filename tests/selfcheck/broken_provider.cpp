// SPDX-License-Identifier: MIT
// A deliberately broken library for the self-check's failure path: this
// strong ostrelble_aes_ctr_default replaces the built-in one and always fails,
// so every decode that reaches decryption returns the crypto error.
#include "ostrelble.h"

extern "C" int ostrelble_aes_ctr_default(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, size_t, void *)
{
    return -1;
}
