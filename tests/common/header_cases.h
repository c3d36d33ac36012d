// SPDX-License-Identifier: MIT
// The header cases decode, decrypt and the predicates are all held to: the
// solar reference header (test key) with up to two bytes changed and cut to
// a length, the code the header tests give, and what ostrelble_is_product_adv
// and ostrelble_key_matches say of it.
#ifndef OSTRELBLE_TEST_HEADER_CASES_H
#define OSTRELBLE_TEST_HEADER_CASES_H

#include <stddef.h>
#include <stdint.h>

#include "ostrelble.h"

namespace testing_support {

struct header_case {
    const char *what;
    size_t      len;      // bytes of the advertisement passed
    int         patch_at; // -1: none
    uint8_t     patch_value;
    int         patch2_at;
    uint8_t     patch2_value;
    int         expected; // of the header tests (decrypt's code; decode's unless its layout is longer)
    bool        product;  // ostrelble_is_product_adv
    bool        matches;  // ostrelble_key_matches
};

inline constexpr header_case header_cases[] = {
    {"valid, 31 bytes", 31, -1, 0, -1, 0, OSTRELBLE_OK, true, true},
    {"exactly 10 bytes", 10, -1, 0, -1, 0, OSTRELBLE_OK, true, true},
    {"cut to 9 bytes", 9, -1, 0, -1, 0, OSTRELBLE_ERR_SHORT, false, false},
    {"one byte", 1, -1, 0, -1, 0, OSTRELBLE_ERR_SHORT, false, false},
    {"empty", 0, -1, 0, -1, 0, OSTRELBLE_ERR_SHORT, false, false},
    {"another company 0x004C", 31, 0, 0x4C, 1, 0x00, OSTRELBLE_ERR_NOT_OSTREL, false, false},
    {"company bytes swapped", 31, 0, 0x02, 1, 0xE1, OSTRELBLE_ERR_NOT_OSTREL, false, false},
    {"company high byte only wrong", 31, 1, 0x03, -1, 0, OSTRELBLE_ERR_NOT_OSTREL, false, false},
    {"kind 0x01", 31, 2, 0x01, -1, 0, OSTRELBLE_ERR_NOT_PRODUCT, false, false},
    {"kind 0x11", 31, 2, 0x11, -1, 0, OSTRELBLE_ERR_NOT_PRODUCT, false, false},
    {"key-check byte inverted", 31, 9, static_cast<uint8_t>(~0x3f), -1, 0, OSTRELBLE_ERR_KEY_MISMATCH, true, false},
    {"key-check byte wrong, 10 bytes", 10, 9, 0x00, -1, 0, OSTRELBLE_ERR_KEY_MISMATCH, true, false},
    {"9 bytes and foreign company: length first", 9, 0, 0x4C, -1, 0, OSTRELBLE_ERR_SHORT, false, false},
    {"foreign company, wrong kind: company first", 31, 0, 0x4C, 2, 0x01, OSTRELBLE_ERR_NOT_OSTREL, false, false},
    {"foreign company, wrong key byte: company first", 31, 0, 0x4C, 9, 0x00, OSTRELBLE_ERR_NOT_OSTREL, false, false},
    {"wrong kind and key byte: kind first", 31, 2, 0x01, 9, 0x00, OSTRELBLE_ERR_NOT_PRODUCT, false, false},
};

} // namespace testing_support

#endif
