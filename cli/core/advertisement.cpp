// SPDX-License-Identifier: MIT
#include "core/advertisement.h"

#include <stdio.h>

#include "key_grammar.h"

namespace cli {

// The key grammar's reading, so an address in a key file and in a line of
// input are one spelling.
bool parse_address(std::string_view text, address &out)
{
    return key_grammar::parse_address(text, out);
}

std::string format_address(const address &a)
{
    char buf[18];
    snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}

const char *address_type_name(address_type t)
{
    switch (t) {
    case address_type::public_address: return "public";
    case address_type::random_address: return "random";
    case address_type::unknown: break;
    }
    return nullptr;
}

std::string origin::describe() const
{
    std::string s = file;
    // File "a.pcap", unit "packet" and number 17 give "a.pcap packet 17"; number 0 leaves the file
    // alone, or the unit when there is no file.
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
