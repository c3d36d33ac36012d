// SPDX-License-Identifier: MIT
#include "line_decoder.h"

#include <stdio.h>

#include "input_form.h"
#include "line_reader.h"
#include "payload_capture.h"

namespace cli {

// Turns one input line into either a record on the output or a message on standard error. The
// stages run in order and the first that fails ends the line through fail(), which both counts and
// prints, so failures_ matches the messages. Skipped lines leave no message and no count.
void line_decoder::line(size_t number, std::string_view text)
{
    advertisement_input in;
    std::string         error;
    switch (parse_input_line(text, in, error)) {
    case line_kind::skip:          return;
    case line_kind::bad:           fail(number, nullptr, error); return;
    case line_kind::advertisement: break;
    }
    const address *device = in.has_address ? &in.device : nullptr;

    // Foreign, short and non-product data fail before the key matters: the
    // library says why without reading one.
    if (!ostrelble_is_product_adv(in.data.data(), in.data.size())) {
        static const uint8_t no_key[16] = {0};
        ostrelble_record_t   rec;
        const int            rc  = ostrelble_decode(in.data.data(), in.data.size(), no_key, &rec);
        std::string          msg = ostrelble_strerror(rc);
        if (rc == OSTRELBLE_ERR_NOT_OSTREL) {
            char company[32];
            // The company id comes low byte first: data starting E1 02 prints as 0x02E1.
            snprintf(company, sizeof company, " (company 0x%02X%02X)", in.data[1], in.data[0]);
            msg += company;
        }
        fail(number, device, msg);
        return;
    }
    const key *k = keys_.find(device);
    if (k == nullptr) {
        // The text already holds the address, so fail() gets no device and does not print it
        // twice.
        fail(number, nullptr,
             device != nullptr ? "no key for " + format_address(*device)
                               : std::string("no key for a line without a device address"));
        return;
    }
    const decode_outcome got = decode_with_payload(in.data, k->data());
    if (got.rc != OSTRELBLE_OK) {
        std::string msg = ostrelble_strerror(got.rc);
        if (got.rc == OSTRELBLE_ERR_UNSUPPORTED) {
            const uint8_t type = in.data[6];
            msg += ": record type " + std::to_string(type) + " (" +
                   ostrelble_device_type_str(static_cast<ostrelble_device_type>(type)) + ")";
        }
        // A record can fail after decryption, for instance on its type; the payload is shown only
        // when there is one.
        if (raw_ && got.decrypted)
            msg += ", payload " + to_hex(got.payload.data(), got.payload.size());
        fail(number, device, msg);
        return;
    }
    // The context points into locals of this call, so the output has to use them before record()
    // returns.
    record_context ctx;
    ctx.line    = number;
    ctx.device  = device;
    ctx.payload = raw_ ? &got.payload : nullptr;
    out_.record(ctx, got.record);
}

void line_decoder::too_long(size_t number)
{
    fail(number, nullptr, "line too long (over " + std::to_string(max_line_length) + " characters)");
}

void line_decoder::fail(size_t number, const address *device, const std::string &msg)
{
    ++failures_;
    std::string text = std::string(unit_) + " " + std::to_string(number) + ": ";
    if (device != nullptr)
        text += format_address(*device) + ": ";
    text += msg + "\n";
    fputs(text.c_str(), stderr);
}

} // namespace cli
