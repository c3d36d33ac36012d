// SPDX-License-Identifier: MIT
#include "core/decoding.h"

namespace cli {

const char *fastest_cipher_name()
{
    return ostrelble_aes_ctr_hw() != nullptr ? "the CPU's AES instructions" : "portable software AES";
}

const char *install_fastest_cipher()
{
    const ostrelble_aes_ctr_fn hw = ostrelble_aes_ctr_hw();
    ostrelble_set_aes_ctr(hw, nullptr); // NULL keeps the built-in provider
    return hw != nullptr ? "the CPU's AES instructions" : "portable software AES";
}

// Decode says what the advertisement holds. ostrelble_decrypt, which runs the
// same header tests through the same cipher, gives the payload for --raw and
// the record type that an unsupported record has no record to carry.
decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16], bool keep_payload)
{
    decode_outcome result;
    result.rc = ostrelble_decode(data.data(), data.size(), key, &result.record);
    if (result.rc == OSTRELBLE_OK)
        result.record_type = result.record.record_type;
    if (!keep_payload && result.rc != OSTRELBLE_ERR_UNSUPPORTED)
        return result;
    uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
    size_t  len = 0;
    if (ostrelble_decrypt(data.data(), data.size(), key, payload, &len, &result.record_type) != OSTRELBLE_OK)
        return result;
    if (keep_payload) {
        result.decrypted = true;
        result.payload.assign(payload, payload + len);
    }
    return result;
}

} // namespace cli
