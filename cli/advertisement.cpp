// SPDX-License-Identifier: MIT
#include "advertisement.h"

namespace cli {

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
