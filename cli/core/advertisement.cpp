// SPDX-License-Identifier: MIT
#include "core/advertisement.h"

#include <stdio.h>

#include "core/hex_text.h"

namespace cli {

bool parse_address(std::string_view text, address &out)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        const int hi = hex_digit(text[3 * i]);
        const int lo = hex_digit(text[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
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
