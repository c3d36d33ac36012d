// SPDX-License-Identifier: MIT
#include "advertisement.h"

namespace cli {

const char *address_type_name(address_type t)
{
    switch (t) {
    case address_type::public_address: return "public";
    case address_type::random_address: return "random";
    case address_type::unknown:        break;
    }
    // Null for an unknown type: callers test for it.
    return nullptr;
}

std::string origin::describe() const
{
    std::string s = file;
    // Number 0 means none: file "a.pcap", unit "packet" and number 7 give "a.pcap packet 7", with
    // 0 just "a.pcap".
    if (number != 0) {
        if (!s.empty())
            s += ' ';
        s += unit;
        s += ' ';
        s += std::to_string(number);
    } else if (s.empty()) {
        s = unit;
    }
    return s;
}

} // namespace cli
