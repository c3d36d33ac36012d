// SPDX-License-Identifier: MIT
#include "key_grammar.h"

#include <string.h>

#include <map>

#include "hex_groups.h"
#include "ostrelble.h"

namespace key_grammar {

namespace {

constexpr size_t key_digits = 32;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Walks groups of digits from the start of `text`, copying digits to
// `digits` (at most 32 kept, all counted in `count`). With `stop_when_full`
// it stops after the group that completes a key; `used` is where it stopped.
bool walk_groups(std::string_view text, bool stop_when_full, char (&digits)[key_digits + 1], size_t &used,
                 std::string &why)
{
    size_t      count     = 0;
    size_t      at        = 0;
    size_t      odd_group = 0; // position of the first group with an odd number of digits
    hex_group   g;
    group_fault fault = group_fault::none;
    while (!(stop_when_full && count >= key_digits) && next_hex_group(text, hex_separators, at, g, fault)) {
        for (size_t i = g.digits; i < g.end; ++i, ++count)
            if (count < key_digits)
                digits[count] = text[i];
        if ((g.end - g.digits) % 2 != 0 && odd_group == 0)
            odd_group = g.start + 1;
    }
    switch (fault) {
    case group_fault::not_hex: why = "has a non-hex character at position " + std::to_string(at + 1); return false;
    case group_fault::empty_0x: why = "has 0x without digits at position " + std::to_string(g.start + 1); return false;
    case group_fault::none: break;
    }
    used = at;
    if (count != key_digits) {
        why = "needs 32 hex digits, has " + std::to_string(count);
        return false;
    }
    if (odd_group != 0) { // bytes are pairs of digits, as in advertisements
        why = "has an odd number of hex digits in the group at position " + std::to_string(odd_group);
        return false;
    }
    digits[key_digits] = '\0';
    return true;
}

bool convert(char (&digits)[key_digits + 1], key &out, std::string &why)
{
    const bool ok = ostrelble_parse_key(digits, out.data()); // the library has the last word
    wipe(digits, sizeof digits);
    if (!ok) {
        wipe(out.data(), out.size());
        why = "is not a key";
    }
    return ok;
}

// The hex digits of text made only of hex digits, 0x and separators (a 0x
// not counted), or -1 for any other text.
long key_like_digits(std::string_view s)
{
    long digits = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (hex_digit(c) >= 0)
            ++digits;
        else if (!is_separator(c, hex_separators))
            return -1;
    }
    return digits;
}

// Text after a key that reads as hex ("Cafe", "DC-DC", "2") is a name only
// where it cannot be more of the key: the key is one word, blank space
// stands between them, and it holds less than half a key. Otherwise it is a
// mistyped or doubled key, which must not become a name (names reach sinks
// and brokers).
bool hex_name_allowed(std::string_view key_part, std::string_view after)
{
    const long digits = key_like_digits(trim(after));
    if (digits < 0)
        return true;
    const bool one_word  = key_part.find_first_of(" \t") == std::string_view::npos;
    const bool separated = !after.empty() && (after.front() == ' ' || after.front() == '\t');
    return one_word && separated && digits < 16;
}

// A control character (C0 but the tab, DEL, C1: U+0080 to U+009F) in
// UTF-8 text: names reach terminals, CSV and line protocols, where one ends
// a line or starts an escape.
bool control_character(std::string_view s, size_t &bad_at)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c  = static_cast<unsigned char>(s[i]);
        const bool          c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\t') || c == 0x7F || c1) {
            bad_at = i;
            return true;
        }
    }
    return false;
}

// The first word and the rest, both trimmed.
std::string_view first_word(std::string_view s, std::string_view &rest)
{
    size_t n = 0;
    while (n < s.size() && !is_space(s[n]))
        ++n;
    rest = trim(s.substr(n));
    return s.substr(0, n);
}

std::string format_address(const device_address &a)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string       s;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i != 0)
            s += ':';
        s += digits[a[i] >> 4];
        s += digits[a[i] & 0x0F];
    }
    return s;
}

enum class line_kind { entry, blank, bad };

// One line, its comment already cut: an entry, nothing, or `error`.
line_kind read_line(std::string_view line, key_line &out, std::string &error)
{
    line = trim(line);
    if (line.empty())
        return line_kind::blank;
    std::string_view key_text;
    if (!parse_address(first_word(line, key_text), out.device)) {
        error = "expected 'AA:BB:CC:DD:EE:FF KEY'";
        return line_kind::bad;
    }
    size_t      used = 0;
    std::string why;
    if (!read_key(key_text, out.k, used, why)) {
        error = "the key " + why;
        return line_kind::bad;
    }
    const std::string_view name = trim(key_text.substr(used));
    if (!name.empty() && !hex_name_allowed(key_text.substr(0, used), key_text.substr(used))) {
        error = "text after the key is more hex digits, not a name; expected 'AA:BB:CC:DD:EE:FF KEY [NAME]'";
        return line_kind::bad;
    }
    size_t bad_at = 0;
    if (!valid_utf8(name, bad_at)) {
        error = "the name is not UTF-8 (byte " + std::to_string(bad_at + 1) + " of the name); write it in UTF-8";
        return line_kind::bad;
    }
    if (control_character(name, bad_at)) {
        error = "the name holds a control character (byte " + std::to_string(bad_at + 1) + " of the name)";
        return line_kind::bad;
    }
    out.name = std::string(name);
    return line_kind::entry;
}

} // namespace

void wipe(void *p, size_t n)
{
#if defined(__GNUC__)
    // memset, word-wide, then an empty asm that claims to read the memory,
    // so the optimiser must keep the stores.
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- != 0)
        *v++ = 0;
#endif
}

bool parse_key_text(std::string_view text, key &out, std::string &why)
{
    char   digits[key_digits + 1] = {};
    size_t used                   = 0;
    if (!walk_groups(text, false, digits, used, why)) {
        wipe(digits, sizeof digits);
        return false;
    }
    return convert(digits, out, why);
}

bool read_key(std::string_view text, key &out, size_t &used, std::string &why)
{
    char digits[key_digits + 1] = {};
    if (!walk_groups(text, true, digits, used, why)) {
        wipe(digits, sizeof digits);
        return false;
    }
    return convert(digits, out, why);
}

bool valid_utf8(std::string_view s, size_t &bad_at)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c  = static_cast<unsigned char>(s[i]);
        size_t              n  = 0;
        unsigned char       lo = 0x80, hi = 0xBF; // range of the second byte
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n  = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n  = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            bad_at = i;
            return false;
        }
        if (n != 0 && i + n >= s.size()) { // cut short
            bad_at = i;
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                bad_at = i;
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

bool parse_address(std::string_view text, device_address &out)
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

bool read_key_file_text(std::string_view text, const std::string &file,
                        const std::function<void(const key_line &, size_t line)> &take, std::string &error)
{
    std::map<device_address, size_t> seen; // address -> line it was defined on
    size_t                           lineno = 0;
    size_t                           pos    = 0;
    // Some editors start a UTF-8 file with a byte-order mark: not part of
    // the first line's address.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos                   = eol + 1;
        ++lineno;
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        key_line    entry;
        std::string why;
        switch (read_line(line, entry, why)) {
        case line_kind::blank: continue;
        case line_kind::bad: error = "key file " + file + " line " + std::to_string(lineno) + ": " + why; return false;
        case line_kind::entry: break;
        }
        const auto earlier = seen.find(entry.device);
        if (earlier != seen.end()) {
            error = "key file " + file + " line " + std::to_string(lineno) + ": " + format_address(entry.device) +
                    " already has a key on line " + std::to_string(earlier->second);
            return false;
        }
        seen[entry.device] = lineno;
        take(entry, lineno);
    }
    if (seen.empty()) {
        error = "key file " + file + " holds no key";
        return false;
    }
    return true;
}

} // namespace key_grammar
