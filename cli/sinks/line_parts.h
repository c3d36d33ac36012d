// SPDX-License-Identifier: MIT
// The pieces every line-per-reading sink writes at a cursor in a buffer it
// made large enough: literals, addresses, receive times. Numbers come from
// fields/number_text.h.
#ifndef OSTRELBLE_CLI_LINE_PARTS_H
#define OSTRELBLE_CLI_LINE_PARTS_H

#include <stdint.h>
#include <string.h>

#include <array>

#include "core/advertisement.h"

namespace cli {

template <size_t N> inline char *put(char *p, const char (&s)[N])
{
    memcpy(p, s, N - 1);
    return p + N - 1;
}

inline char *put(char *p, const char *s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

// The slot (of 64) of a static string (a name, label or unit from the
// library's tables) in a sink's table of them, remembered by address:
// Fibonacci hashing, as static strings lie close together.
inline size_t static_slot(const char *s)
{
    return static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull) >> 58);
}

// A byte as two hex digits, one copy per byte of an address.
constexpr std::array<char, 512> hex_pairs = [] {
    constexpr char        hex_upper[] = "0123456789ABCDEF";
    std::array<char, 512> t{};
    for (size_t b = 0; b < 256; ++b) {
        t[2 * b]     = hex_upper[b >> 4];
        t[2 * b + 1] = hex_upper[b & 15];
    }
    return t;
}();

// AA:BB:CC:00:00:01, the 17 characters of format_address.
inline char *put_address(char *p, const address &a)
{
    for (size_t i = 0; i < 6; ++i) { // unrolled: a constant count
        memcpy(p + 3 * i, hex_pairs.data() + 2 * a[i], 2);
        p[3 * i + 2] = ':';
    }
    return p + 17;
}

// Receive times as format_rfc3339_us writes them. Readings come in time
// order: the date part is made once a day, the time of day once a second.
class time_writer {
public:
    static constexpr size_t length = 27;
    // The 27 characters, or nothing for a time the form cannot hold.
    char *put(char *p, int64_t us);

private:
    static char *micros(char *p, int64_t us);
    int64_t      second_ = -1; // the second of hms_
    char         hms_[9]{};    // 07:10:00.
    int64_t      day_ = -1;    // the day of date_
    char         date_[11]{};  // 2026-12-22T
};

} // namespace cli

#endif
