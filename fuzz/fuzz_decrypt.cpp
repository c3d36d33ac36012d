// SPDX-License-Identifier: MIT
// Fuzzes ostrelble_decrypt against ostrelble_decode on arbitrary
// advertisements and keys.
//
// Input: one flag byte (bit 0: pass a null data pointer, bit 1: also run
// both through a failing host cipher), 16 key bytes (zero-padded when the
// input is shorter), then up to 64 advertisement bytes. The advertisement and
// the key live in heap blocks of exactly their size, and advertisement bytes
// from offset 31 on are poisoned, so any read past len or from offset 31 on
// is an ASan report.
//
// Checked on every input: decrypt and decode agree on the result code (a
// failing decrypt gives decode's code; a successful one leaves decode only
// success, an unsupported record type or a too-short payload); decrypt never
// says unsupported; the predicates agree with it; after a failure its
// 0xAA-filled outputs are untouched; after a success the length is the
// decrypted count, payload bytes beyond it are zero, the record type is byte
// 6 and the one decode put in its record, and the payload is what the cipher
// produced (an installed pass-through cipher gives the advertisement's own
// bytes) and the same through a host cipher as through the default provider.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decode_filled.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "ostrelble.h"

namespace {

using testing_support::all_bytes_are;
using testing_support::decode_filled;

constexpr size_t  max_adv = 64;
constexpr uint8_t fill    = 0xAA;

struct outputs {
    uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
    size_t  len;
    uint8_t record_type;
    int     rc;

    bool untouched() const
    {
        return all_bytes_are(payload, sizeof payload, fill) && all_bytes_are(&len, sizeof len, fill) &&
               record_type == fill;
    }
};

outputs decrypt_filled(const uint8_t *data, size_t len, const uint8_t *key)
{
    outputs o;
    memset(&o, fill, sizeof o);
    o.rc = ostrelble_decrypt(data, len, key, o.payload, &o.len, &o.record_type);
    return o;
}

size_t payload_count(size_t n)
{
    return n - 10 > 21 ? 21 : n - 10;
}

bool same_outputs(const outputs &a, const outputs &b)
{
    return a.rc == b.rc && a.len == b.len && a.record_type == b.record_type &&
           memcmp(a.payload, b.payload, sizeof a.payload) == 0;
}

// The invariants between one decrypt and one decode of the same input.
void check_pair(const outputs &d, int decoded, const ostrelble_record_t &rec, const uint8_t *data, size_t len)
{
    FUZZ_CHECK(d.rc != OSTRELBLE_ERR_UNSUPPORTED); // no decoder runs
    if (d.rc != OSTRELBLE_OK) {
        FUZZ_CHECK(decoded == d.rc);
        FUZZ_CHECK(d.untouched());
        return;
    }
    FUZZ_CHECK(decoded == OSTRELBLE_OK || decoded == OSTRELBLE_ERR_UNSUPPORTED || decoded == OSTRELBLE_ERR_SHORT);
    FUZZ_CHECK(d.len == payload_count(len));
    FUZZ_CHECK(all_bytes_are(d.payload + d.len, sizeof d.payload - d.len, 0));
    FUZZ_CHECK(d.record_type == data[6]);
    if (decoded == OSTRELBLE_OK)
        FUZZ_CHECK(rec.record_type == d.record_type);
}

struct seam_probe {
    const uint8_t *data;
    unsigned       calls;
};

// Calls the default provider, after checking that its output is the
// library's buffer and not inside the advertisement.
int forwarding_provider(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len,
                        void *user)
{
    seam_probe *probe = static_cast<seam_probe *>(user);
    ++probe->calls;
    FUZZ_CHECK(in == probe->data + 10);
    const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
    FUZZ_CHECK(o + OSTRELBLE_PAYLOAD_MAX <= i || i + len <= o);
    return ostrelble_aes_ctr_default(key, counter, in, out, len, nullptr);
}

int identity_provider(const uint8_t *, const uint8_t *, const uint8_t *in, uint8_t *out, size_t len, void *user)
{
    ++static_cast<seam_probe *>(user)->calls;
    if (len != 0)
        memcpy(out, in, len);
    return 0;
}

// Writes garbage into the library's buffer and fails: none of it may leak.
int failing_provider(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *out, size_t len, void *user)
{
    ++static_cast<seam_probe *>(user)->calls;
    if (len != 0)
        memset(out, 0x5A, len);
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_input    cut(input, size);
    const uint8_t flags   = cut.byte();
    const bool    as_null = (flags & 1u) != 0;

    uint8_t *key = static_cast<uint8_t *>(malloc(16));
    cut.fill(key, 16);
    size_t         left = 0;
    const uint8_t *rest = cut.rest(left);

    const size_t len = left > max_adv ? max_adv : left;
    uint8_t     *adv = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
    if (len != 0)
        memcpy(adv, rest, len);
    if (len > 31)
        FUZZ_POISON(adv + 31, len - 31);

    const uint8_t *data = as_null ? nullptr : adv;
    // A null pointer comes with an arbitrary length: it must still be refused.
    const size_t claimed = as_null ? len * 1000003u : len;

    // The default provider.
    const outputs      plain = decrypt_filled(data, claimed, key);
    ostrelble_record_t rec;
    const int          decoded = decode_filled(data, claimed, key, &rec);
    check_pair(plain, decoded, rec, adv, claimed);
    FUZZ_CHECK(ostrelble_key_matches(data, claimed, key) == (plain.rc == OSTRELBLE_OK));
    FUZZ_CHECK(ostrelble_is_product_adv(data, claimed) ==
               (plain.rc == OSTRELBLE_OK || plain.rc == OSTRELBLE_ERR_KEY_MISMATCH));

    // A host cipher that forwards to the default provider: the same outputs,
    // one cipher call exactly when the header passes.
    seam_probe probe = {adv, 0};
    ostrelble_set_aes_ctr(forwarding_provider, &probe);
    const outputs hosted = decrypt_filled(data, claimed, key);
    FUZZ_CHECK(same_outputs(hosted, plain));
    FUZZ_CHECK(probe.calls == (plain.rc == OSTRELBLE_OK ? 1u : 0u));

    // A pass-through cipher: the payload is the cipher's output, byte for byte.
    probe.calls = 0;
    ostrelble_set_aes_ctr(identity_provider, &probe);
    const outputs through = decrypt_filled(data, claimed, key);
    FUZZ_CHECK(through.rc == plain.rc);
    if (through.rc == OSTRELBLE_OK) {
        FUZZ_CHECK(through.len == plain.len && through.record_type == plain.record_type);
        FUZZ_CHECK(memcmp(through.payload, adv + 10, through.len) == 0);
        FUZZ_CHECK(all_bytes_are(through.payload + through.len, sizeof through.payload - through.len, 0));
        ostrelble_record_t clear;
        check_pair(through, decode_filled(data, claimed, key, &clear), clear, adv, claimed);
    }

    // A failing host cipher: both say so after a passing header, and
    // decrypt writes nothing, not even what the cipher left in its buffer.
    if ((flags & 2u) != 0) {
        probe.calls = 0;
        ostrelble_set_aes_ctr(failing_provider, &probe);
        const outputs      failed = decrypt_filled(data, claimed, key);
        ostrelble_record_t junk;
        const int          failed_decode = decode_filled(data, claimed, key, &junk);
        FUZZ_CHECK(failed.rc == (plain.rc == OSTRELBLE_OK ? OSTRELBLE_ERR_CRYPTO : plain.rc));
        FUZZ_CHECK(failed_decode == failed.rc);
        FUZZ_CHECK(failed.untouched());
        FUZZ_CHECK(probe.calls == (plain.rc == OSTRELBLE_OK ? 2u : 0u));
    }
    ostrelble_set_aes_ctr(nullptr, nullptr);

    if (len > 31)
        FUZZ_UNPOISON(adv + 31, len - 31);
    free(adv);
    free(key);
    return 0;
}
