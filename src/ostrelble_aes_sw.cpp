// SPDX-License-Identifier: MIT
// The default AES-128-CTR provider, alone in its file: when a host links its
// own strong ostrelble_aes_ctr_default, this object is then not needed from
// a static archive, and the strong symbol wins over this weak one in a
// shared library.
#include "ostrelble.h"

#include <string.h>

#include "oble_aes.h"

#if defined(__GNUC__)
#  define OSTRELBLE_WEAK __attribute__((weak))
#else
#  define OSTRELBLE_WEAK
#endif

extern "C" OSTRELBLE_WEAK int ostrelble_aes_ctr_default(const uint8_t key[16], const uint8_t counter[16],
                                                        const uint8_t *in, uint8_t *out, size_t len, void *user)
{
    (void)user;
    oble_aes_ctx ctx; // fresh per call: no stream is ever continued
    oble_aes_init_ctx_iv(&ctx, key, counter);
    if (out != in && len != 0)
        memcpy(out, in, len);
    oble_aes_ctr_xcrypt(&ctx, out, len);
    oble_wipe(&ctx, sizeof ctx);
    return 0;
}
