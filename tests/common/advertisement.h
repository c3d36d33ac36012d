// SPDX-License-Identifier: MIT
// Advertisement builders for the unit tests, and a host cipher that passes
// bytes through, so payload tests can write plaintext.
#ifndef OSTRELBLE_TEST_ADVERTISEMENT_H
#define OSTRELBLE_TEST_ADVERTISEMENT_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "advertisement_header.h" // the encoder's, header-only
#include "decode_filled.h"
#include "ostrelble.h"
#include "reference_vectors.h"

namespace testing_support {

using bytes = std::vector<uint8_t>;

// The self-check's test key; its first byte is the key-check byte.
inline const uint8_t *test_key()
{
    return ref_key;
}

struct header_fields {
    uint16_t model_id     = 0xA060;
    uint8_t  readout_type = 0x00;
    uint8_t  record_type  = 0x01;
    uint16_t nonce        = 0x1234;
};

// A ten-byte header for test_key() followed by `payload` as the ciphertext.
inline bytes make_adv(const header_fields &h, const bytes &payload)
{
    bytes adv(encode::header_size + payload.size());
    encode::write_header({h.record_type, h.model_id, h.readout_type, h.nonce}, test_key()[0], adv.data());
    for (size_t i = 0; i < payload.size(); ++i)
        adv[10 + i] = payload[i];
    return adv;
}

inline bytes make_adv(uint8_t record_type, const bytes &payload)
{
    header_fields h;
    h.record_type = record_type;
    return make_adv(h, payload);
}

// Pads a payload with zeros to 21 bytes, the full decrypted length.
inline bytes padded(bytes payload)
{
    payload.resize(21, 0);
    return payload;
}

// Passes ciphertext through unchanged: decode then sees our plaintext.
inline int identity_cipher(const uint8_t *, const uint8_t *, const uint8_t *in, uint8_t *out, size_t len, void *)
{
    if (len != 0)
        memcpy(out, in, len);
    return 0;
}

// Installs the identity cipher for the lifetime of the object.
struct plaintext_scope {
    plaintext_scope() { ostrelble_set_aes_ctr(identity_cipher, nullptr); }
    ~plaintext_scope() { ostrelble_set_aes_ctr(nullptr, nullptr); }
    plaintext_scope(const plaintext_scope &)            = delete;
    plaintext_scope &operator=(const plaintext_scope &) = delete;
};

// Decodes into a record pre-filled with 0xAA.
inline int decode_filled(const bytes &adv, ostrelble_record_t *rec, const uint8_t *key = test_key())
{
    return decode_filled(adv.data(), adv.size(), key, rec);
}

} // namespace testing_support

#endif
