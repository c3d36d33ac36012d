// SPDX-License-Identifier: MIT
// The road of one input line: recognise its form, pick the device's key,
// decode, then print the record or one error message on standard error.
#ifndef OSTRELBLE_CLI_LINE_DECODER_H
#define OSTRELBLE_CLI_LINE_DECODER_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "key_store.h"
#include "output.h"

namespace cli {

class line_decoder {
public:
    // `unit` names an input in messages: "line" or "argument".
    line_decoder(const key_store &keys, output &out, bool raw, const char *unit)
        : keys_(keys), out_(out), raw_(raw), unit_(unit)
    {
    }

    void line(size_t number, std::string_view text);
    void too_long(size_t number);

    // Lines that failed, each reported once.
    size_t failures() const { return failures_; }

private:
    void fail(size_t number, const address *device, const std::string &msg);

    const key_store &keys_;
    output          &out_;
    bool             raw_;
    const char      *unit_;
    size_t           failures_ = 0;
};

} // namespace cli

#endif
