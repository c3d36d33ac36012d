// SPDX-License-Identifier: MIT
// Fuzzes ostrelble_decode with arbitrary advertisements and keys.
//
// Input: one flag byte (bit 0: pass a null data pointer, bit 1: also decode
// through a failing host cipher), 16 key bytes (zero-padded when the input is
// shorter), then up to 64 advertisement bytes. The advertisement and the key
// live in heap blocks of exactly their size, and advertisement bytes from
// offset 31 on are poisoned, so any read past len or from offset 31 on is an
// ASan report.
//
// Checked on every input: the result code against a model written here from
// the framing rules; the predicates against it; after a failure the
// 0xAA-filled record is untouched; after a success the family and header
// fields, where NaN may appear, zeros beyond the selected view, and an equal
// result through an installed host cipher that checks its arguments and calls
// the default provider.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decode_filled.h"
#include "float_bits.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "ostrelble.h"
#include "record_compare.h"
#include "record_types.h"

namespace {

using testing_support::all_bytes_are;
using testing_support::decode_filled;
using testing_support::record_type_row;
using testing_support::record_type_row_of;

constexpr size_t max_adv = 64;

// The header stage that decides, or 0 when the header and key check pass.
int header_code(const uint8_t *d, size_t n, const uint8_t *key)
{
    if (d == nullptr || n < 10)
        return OSTRELBLE_ERR_SHORT;
    if (d[0] != 0xE1 || d[1] != 0x02)
        return OSTRELBLE_ERR_NOT_OSTREL;
    if (d[2] != 0x10)
        return OSTRELBLE_ERR_NOT_PRODUCT;
    if (d[9] != key[0])
        return OSTRELBLE_ERR_KEY_MISMATCH;
    return 0;
}

size_t payload_count(size_t n)
{
    return n - 10 > 21 ? 21 : n - 10;
}

int expected_code(const uint8_t *d, size_t n, const uint8_t *key)
{
    const int h = header_code(d, n, key);
    if (h != 0)
        return h;
    const record_type_row row = record_type_row_of(d[6]);
    if (row.family == 0)
        return OSTRELBLE_ERR_UNSUPPORTED;
    return payload_count(n) < row.min_payload ? OSTRELBLE_ERR_SHORT : OSTRELBLE_OK;
}

// NaN only where a reading can be missing, and then the quiet NaN pattern.
void check_float(float f, bool may_be_nan)
{
    const uint32_t bits = testing_support::float_bits(f);
    const bool     nan  = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
    FUZZ_CHECK(!nan || may_be_nan);
    FUZZ_CHECK(!nan || bits == testing_support::quiet_nan_bits);
}

void check_success(const ostrelble_record_t &rec, const uint8_t *d)
{
    FUZZ_CHECK(rec.type == record_type_row_of(d[6]).family);
    FUZZ_CHECK(rec.record_type == d[6]);
    FUZZ_CHECK(rec.model_id == (d[3] | d[4] << 8));
    FUZZ_CHECK(rec.readout_type == d[5]);
    FUZZ_CHECK(rec.nonce == (d[7] | d[8] << 8));

    size_t view = 0;
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: {
        const ostrelble_solar_t &v = rec.u.solar;
        check_float(v.battery_voltage, false);
        check_float(v.battery_current, false);
        check_float(v.pv_power, false);
        check_float(v.load_current, true);
        view = sizeof v;
        break;
    }
    case OSTRELBLE_DEV_BATTERY_MONITOR: {
        const ostrelble_batmon_t &v = rec.u.batmon;
        FUZZ_CHECK(v.aux_mode <= 3);
        check_float(v.voltage, false);
        check_float(v.current, false);
        check_float(v.consumed_ah, false);
        check_float(v.soc, false);
        check_float(v.temperature, v.aux_mode != 2);
        check_float(v.aux_voltage, v.aux_mode != 0);
        FUZZ_CHECK((v.aux_mode == 2) != (v.temperature != v.temperature));
        FUZZ_CHECK((v.aux_mode == 0) != (v.aux_voltage != v.aux_voltage));
        FUZZ_CHECK(!(v.consumed_ah > 0.0f));
        view = sizeof v;
        break;
    }
    case OSTRELBLE_DEV_INVERTER: {
        const ostrelble_inverter_t &v = rec.u.inverter;
        check_float(v.battery_voltage, false);
        check_float(v.battery_current, false);
        check_float(v.ac_power, false);
        FUZZ_CHECK(v.battery_voltage >= 0.0f);
        view = sizeof v;
        break;
    }
    case OSTRELBLE_DEV_DCDC_CONVERTER: {
        const ostrelble_dcdc_t &v = rec.u.dcdc;
        check_float(v.input_voltage, false);
        check_float(v.output_voltage, false);
        check_float(v.output_current, false);
        view = sizeof v;
        break;
    }
    case OSTRELBLE_DEV_AC_CHARGER: {
        const ostrelble_ac_charger_t &v     = rec.u.ac;
        const float                   all[] = {v.voltage1, v.current1, v.voltage2,    v.current2,
                                               v.voltage3, v.current3, v.temperature, v.ac_current};
        for (float f : all)
            check_float(f, true);
        view = sizeof v;
        break;
    }
    default: FUZZ_CHECK(false); // a success always names a decoded family
    }
    const uint8_t *u = reinterpret_cast<const uint8_t *>(&rec.u);
    FUZZ_CHECK(all_bytes_are(u + view, sizeof rec.u - view, 0));
}

// What the host cipher must see, and how often it ran.
struct seam_probe {
    const uint8_t *key;
    const uint8_t *data;
    size_t         len;
    unsigned       calls;
};

int checking_provider(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len,
                      void *user)
{
    seam_probe *probe = static_cast<seam_probe *>(user);
    ++probe->calls;
    FUZZ_CHECK(key == probe->key);
    FUZZ_CHECK(in == probe->data + 10);
    FUZZ_CHECK(len == payload_count(probe->len));
    const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
    FUZZ_CHECK(o + 21 <= i || i + len <= o); // the 21-byte buffer never overlaps the input
    FUZZ_CHECK(counter[0] == probe->data[7] && counter[1] == probe->data[8]);
    FUZZ_CHECK(all_bytes_are(counter + 2, 14, 0));
    return ostrelble_aes_ctr_default(key, counter, in, out, len, nullptr);
}

int failing_provider(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, size_t, void *user)
{
    ++static_cast<seam_probe *>(user)->calls;
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_input    cut(input, size);
    const uint8_t flags   = cut.byte();
    const bool    as_null = (flags & 1u) != 0;

    uint8_t *key = static_cast<uint8_t *>(malloc(16));
    cut.fill(key, 16);
    size_t         left = 0;
    const uint8_t *rest = cut.rest(left);

    const size_t len = left > max_adv ? max_adv : left;
    uint8_t     *adv = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
    if (len != 0)
        memcpy(adv, rest, len);
    if (len > 31)
        FUZZ_POISON(adv + 31, len - 31);

    const uint8_t *data = as_null ? nullptr : adv;
    // A null pointer comes with an arbitrary length: it must still be refused.
    const size_t claimed = as_null ? len * 1000003u : len;
    const int    want    = expected_code(data, claimed, key);
    const int    header  = header_code(data, claimed, key);

    FUZZ_CHECK(ostrelble_is_product_adv(data, claimed) == (header == 0 || header == OSTRELBLE_ERR_KEY_MISMATCH));
    FUZZ_CHECK(ostrelble_key_matches(data, claimed, key) == (header == 0));

    ostrelble_record_t rec;
    const int          code = decode_filled(data, claimed, key, &rec);
    FUZZ_CHECK(code == want);
    if (code == OSTRELBLE_OK)
        check_success(rec, adv);
    else
        FUZZ_CHECK(all_bytes_are(&rec, sizeof rec, 0xAA));

    // Through an installed host cipher that calls the default provider.
    seam_probe probe = {key, adv, claimed, 0};
    ostrelble_set_aes_ctr(checking_provider, &probe);
    ostrelble_record_t hosted;
    const int          hosted_code = decode_filled(data, claimed, key, &hosted);
    FUZZ_CHECK(hosted_code == code);
    FUZZ_CHECK(probe.calls == (header == 0 ? 1u : 0u));
    if (code == OSTRELBLE_OK)
        FUZZ_CHECK(testing_support::same_record(hosted, rec));
    else
        FUZZ_CHECK(all_bytes_are(&hosted, sizeof hosted, 0xAA));

    // A failing host cipher wins over everything after the key check.
    if ((flags & 2u) != 0) {
        probe.calls = 0;
        ostrelble_set_aes_ctr(failing_provider, &probe);
        const int failed = decode_filled(data, claimed, key, &hosted);
        FUZZ_CHECK(failed == (header == 0 ? OSTRELBLE_ERR_CRYPTO : header));
        FUZZ_CHECK(probe.calls == (header == 0 ? 1u : 0u));
        FUZZ_CHECK(all_bytes_are(&hosted, sizeof hosted, 0xAA));
    }
    ostrelble_set_aes_ctr(nullptr, nullptr);

    if (len > 31)
        FUZZ_UNPOISON(adv + 31, len - 31);
    free(adv);
    free(key);
    return 0;
}
