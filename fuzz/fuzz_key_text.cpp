// SPDX-License-Identifier: MIT
// Fuzzes ostrelble_parse_key with arbitrary text.
//
// The input, NUL-terminated in a heap block of exactly its size, is the text.
// Accepted exactly when it is 32 hexadecimal digits, and then the key equals
// a conversion written here; when refused, a wrong length writes nothing and
// a bad pair k leaves bytes 0..k-1 converted and the rest untouched. The first
// 33 bytes are also offered without a terminator, which must be refused
// without reading past them.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "ostrelble.h"

namespace {

constexpr uint8_t untouched = 0xC5;

// Digit value by position in a digit string, or -1.
int digit_value(char c)
{
    static const char digits[] = "0123456789abcdef";
    const int         lower    = tolower(static_cast<unsigned char>(c));
    for (int i = 0; i < 16; ++i)
        if (digits[i] == lower)
            return i;
    return -1;
}

// The key bytes the parser must leave behind for this text.
bool model(const char *text, uint8_t key[16])
{
    memset(key, untouched, 16);
    if (strlen(text) != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        const int hi = digit_value(text[2 * i]);
        const int lo = digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    uint8_t key[16], want[16];

    if (size == 0) {
        memset(key, untouched, sizeof key);
        FUZZ_CHECK(!ostrelble_parse_key(nullptr, key));
        memset(want, untouched, sizeof want);
        FUZZ_CHECK(memcmp(key, want, sizeof key) == 0);
    }

    char *text = static_cast<char *>(malloc(size + 1));
    if (size != 0)
        memcpy(text, input, size);
    text[size] = '\0';

    memset(key, untouched, sizeof key);
    const bool ok = ostrelble_parse_key(text, key);
    FUZZ_CHECK(ok == model(text, want));
    FUZZ_CHECK(memcmp(key, want, sizeof key) == 0);
    free(text);

    if (size >= 33) {
        char *raw = static_cast<char *>(malloc(33));
        memcpy(raw, input, 33);
        if (memchr(raw, '\0', 33) == nullptr) {
            memset(key, untouched, sizeof key);
            FUZZ_CHECK(!ostrelble_parse_key(raw, key));
            memset(want, untouched, sizeof want);
            FUZZ_CHECK(memcmp(key, want, sizeof key) == 0);
        }
        free(raw);
    }
    return 0;
}
