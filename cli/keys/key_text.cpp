// SPDX-License-Identifier: MIT
#include "keys/key_text.h"

#include <string.h>

#include "core/hex_text.h"
#include "ostrelble.h"

namespace cli {

namespace {

constexpr size_t key_digits = 32;

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',';
}

// Walks groups of digits from the start of `text`, copying digits to
// `digits` (at most 32 kept, all counted in `count`). With `stop_when_full`
// it stops after the group that completes a key; `used` is where it stopped.
bool walk_groups(std::string_view text, bool stop_when_full, char (&digits)[key_digits + 1], size_t &count,
                 size_t &used, std::string &why)
{
    count            = 0;
    size_t i         = 0;
    size_t odd_group = 0; // position of the first group with an odd number of digits
    while (i < text.size() && !(stop_when_full && count >= key_digits)) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        const size_t group = i;
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            i += 2;
        const size_t first = i;
        for (; i < text.size() && !is_separator(text[i]); ++i) {
            if (hex_digit(text[i]) < 0) {
                why = "has a non-hex character at position " + std::to_string(i + 1);
                return false;
            }
            if (count < key_digits)
                digits[count] = text[i];
            ++count;
        }
        if (i == first) {
            why = "has 0x without digits at position " + std::to_string(group + 1);
            return false;
        }
        if ((i - first) % 2 != 0 && odd_group == 0)
            odd_group = group + 1;
    }
    used = i;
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
    size_t count = 0, used = 0;
    if (!walk_groups(text, false, digits, count, used, why)) {
        wipe(digits, sizeof digits);
        return false;
    }
    return convert(digits, out, why);
}

bool read_key(std::string_view text, key &out, size_t &used, std::string &why)
{
    char   digits[key_digits + 1] = {};
    size_t count = 0;
    if (!walk_groups(text, true, digits, count, used, why)) {
        wipe(digits, sizeof digits);
        return false;
    }
    return convert(digits, out, why);
}

} // namespace cli
