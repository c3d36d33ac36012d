// SPDX-License-Identifier: MIT
#include "text_input.h"

#include "input_form.h"

namespace cli {

// Parses one piece of text and either drops it, reports it through the handler, or passes it on as
// an advertisement.
void text_input(handler &h, const origin &where, std::string_view text, bool must_hold_one)
{
    advertisement_input in;
    std::string         error;
    switch (parse_input_line(text, in, error)) {
    case line_kind::skip:
        if (must_hold_one)
            h.bad_input(where, "no advertisement in the argument");
        return;
    case line_kind::bad:           h.bad_input(where, error); return;
    case line_kind::advertisement: break;
    }
    advertisement ad;
    ad.data = std::move(in.data);
    // Without an address in the text, ad.device keeps the value it was constructed with.
    if (in.has_address)
        ad.device = in.device;
    ad.where    = where;
    ad.expected = true;
    h.advertisement(ad);
}

} // namespace cli
