// SPDX-License-Identifier: MIT
#include "payload_capture.h"

namespace cli {

namespace {

// Gets at the decrypted payload by wrapping the built-in AES-CTR routine for the length of one
// decode and copying what it writes.
struct capture {
    bool  called = false;
    bytes out;
};

int capturing_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                      size_t len, void *user)
{
    const int rc = ostrelble_aes_ctr_default(key, counter, in, out, len, nullptr);
    auto     *c  = static_cast<capture *>(user);
    c->called    = true;
    c->out.assign(out, out + len);
    return rc;
}

} // namespace

decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16])
{
    decode_outcome result;
    capture        cap;
    ostrelble_set_aes_ctr(capturing_aes_ctr, &cap);
    result.rc = ostrelble_decode(data.data(), data.size(), key, &result.record);
    // The hook holds the address of the local cap, so it must be cleared before this function
    // returns. If the cipher was not called, decrypted stays false and the payload empty.
    ostrelble_set_aes_ctr(nullptr, nullptr);
    result.decrypted = cap.called;
    result.payload   = std::move(cap.out);
    return result;
}

} // namespace cli
