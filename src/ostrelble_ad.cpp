// SPDX-License-Identifier: MIT
// Advertising-data walker: finds the ostrel manufacturer structure in the
// raw AD bytes that scanners (HCI reports, NimBLE, Zephyr, captures) deliver.
#include "ostrelble.h"

namespace {

constexpr uint8_t ad_manufacturer_specific = 0xFF;
constexpr uint8_t company_lo               = OSTRELBLE_COMPANY_ID & 0xFFu; // little-endian: E1 02
constexpr uint8_t company_hi               = OSTRELBLE_COMPANY_ID >> 8;

} // namespace

bool ostrelble_find_mfr_data(const uint8_t *ad, size_t len, const uint8_t **mfr, size_t *mfr_len)
{
    if (ad == nullptr || mfr == nullptr || mfr_len == nullptr)
        return false;
    size_t i = 0;
    while (i < len) {
        const size_t n = ad[i]; // type byte plus value
        if (n == 0)
            return false; // the rest is padding
        if (n > len - i - 1)
            return false; // runs past the end: not trusted
        const uint8_t *value     = ad + i + 2;
        const size_t   value_len = n - 1;
        if (ad[i + 1] == ad_manufacturer_specific && value_len >= 2 && value[0] == company_lo &&
            value[1] == company_hi) {
            *mfr     = value;
            *mfr_len = value_len;
            return true;
        }
        i += n + 1;
    }
    return false;
}
