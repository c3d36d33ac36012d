// SPDX-License-Identifier: MIT
#include "core/decoding.h"

namespace cli {

namespace {

ostrelble_aes_ctr_fn base_cipher = ostrelble_aes_ctr_default;

struct capture {
    bool  called = false;
    bytes out;
};

int capturing_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                      size_t len, void *user)
{
    const int rc = base_cipher(key, counter, in, out, len, nullptr);
    auto     *c  = static_cast<capture *>(user);
    c->called    = true;
    c->out.assign(out, out + len);
    return rc;
}

} // namespace

const char *fastest_cipher_name()
{
    return ostrelble_aes_ctr_hw() != nullptr ? "the CPU's AES instructions" : "portable software AES";
}

const char *install_fastest_cipher()
{
    const ostrelble_aes_ctr_fn hw = ostrelble_aes_ctr_hw();
    base_cipher                   = hw != nullptr ? hw : ostrelble_aes_ctr_default;
    ostrelble_set_aes_ctr(base_cipher, nullptr);
    return hw != nullptr ? "the CPU's AES instructions" : "portable software AES";
}

// The tool is single-threaded, so swapping the installed cipher per call is safe.
decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16], bool keep_payload)
{
    decode_outcome result;
    if (!keep_payload) {
        result.rc = ostrelble_decode(data.data(), data.size(), key, &result.record);
        return result;
    }
    capture cap;
    ostrelble_set_aes_ctr(capturing_aes_ctr, &cap);
    result.rc = ostrelble_decode(data.data(), data.size(), key, &result.record);
    ostrelble_set_aes_ctr(base_cipher, nullptr);
    result.decrypted = cap.called;
    result.payload   = std::move(cap.out);
    return result;
}

} // namespace cli
