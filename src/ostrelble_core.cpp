// SPDX-License-Identifier: MIT
// Header tests, cipher seam, decode pipeline, payload decoders, key text and
// display names. Everything a decode touches lives in its own stack frame;
// the seam's two variables are the only state that outlives a call.
#include "ostrelble.h"

#include <string.h>

#include "oble_aes.h" // oble_wipe

static_assert(sizeof(ostrelble_device_type) == 4, "record type field must be 32 bits");
static_assert(sizeof(float) == 4, "IEEE-754 single precision required");

namespace {

// ---------------------------------------------------------------------------
// Small readers and conversions
// ---------------------------------------------------------------------------

constexpr size_t   header_len  = 10;                    // up to and including the key-check byte
constexpr size_t   payload_max = OSTRELBLE_PAYLOAD_MAX; // decrypted at most: two AES blocks
constexpr uint16_t company_id  = OSTRELBLE_COMPANY_ID;
constexpr uint8_t  product_adv = 0x10;

inline uint16_t get_le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Two's complement of a 16-bit word, without implementation-defined casts.
inline int32_t as_s16(uint16_t w)
{
    return w >= 0x8000u ? static_cast<int32_t>(w) - 0x10000 : static_cast<int32_t>(w);
}

// Sign-extends the low `bits` bits of v (bits < 32).
inline int32_t sign_extend(uint32_t v, unsigned bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return (v & sign) ? static_cast<int32_t>(v) - static_cast<int32_t>(sign << 1) : static_cast<int32_t>(v);
}

// The quiet NaN 0x7FC00000, by bits rather than by whatever the platform's
// nan() happens to produce.
inline float not_available()
{
    const uint32_t bits = 0x7FC00000u;
    float          f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Integer -> float -> times a float constant: one rounding, never a division.
inline float scaled(int32_t raw, float k)
{
    return static_cast<float>(raw) * k;
}

// ---------------------------------------------------------------------------
// Cipher seam
// ---------------------------------------------------------------------------

ostrelble_aes_ctr_fn aes_fn;   // null: built-in provider
void                *aes_user; // handed to aes_fn only

int aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len)
{
    if (aes_fn != nullptr)
        return aes_fn(key, counter, in, out, len, aes_user);
    return ostrelble_aes_ctr_default(key, counter, in, out, len, nullptr);
}

// ---------------------------------------------------------------------------
// Header tests and decryption, shared by decode and decrypt
// ---------------------------------------------------------------------------

// The header tests, decode's steps 1 to 4 in their order: OSTRELBLE_OK or the
// first failing test's code. Key byte 0 is read only after the company and
// kind tests pass. The predicates answer the same tests as booleans.
inline int check_header(const uint8_t *data, size_t len, const uint8_t key[16])
{
    if (data == nullptr || len < header_len)
        return OSTRELBLE_ERR_SHORT;
    if (get_le16(data) != company_id)
        return OSTRELBLE_ERR_NOT_OSTREL;
    if (data[2] != product_adv)
        return OSTRELBLE_ERR_NOT_PRODUCT;
    if (data[9] != key[0])
        return OSTRELBLE_ERR_KEY_MISMATCH;
    return OSTRELBLE_OK;
}

// Decode's steps 1 to 9, shared by decode and decrypt: the header tests,
// then at most 21 payload bytes through the cipher seam into plain, zero
// filled first. On OSTRELBLE_OK the count decrypted is in *count; after a
// failing host cipher plain may hold what it wrote; after a failing header
// test plain is untouched. Inlined into decode where speed counts; one
// copy for both callers when optimising for size.
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__)
__attribute__((noinline))
#else
inline
#endif
int open_payload(const uint8_t *data, size_t len, const uint8_t key[16], uint8_t plain[payload_max],
                 size_t *count)
{
    const int header = check_header(data, len, key);
    if (header != OSTRELBLE_OK)
        return header;

    const uint16_t nonce       = get_le16(data + 7);
    uint8_t        counter[16] = {0};
    counter[0]                 = static_cast<uint8_t>(nonce & 0xFFu);
    counter[1]                 = static_cast<uint8_t>(nonce >> 8);

    memset(plain, 0, payload_max);
    size_t n = len - header_len;
    if (n > payload_max)
        n = payload_max;
    if (aes_ctr(key, counter, data + header_len, plain, n) != 0)
        return OSTRELBLE_ERR_CRYPTO;
    *count = n;
    return OSTRELBLE_OK;
}

// ---------------------------------------------------------------------------
// Byte-aligned payloads
// ---------------------------------------------------------------------------

bool parse_solar_charger(const uint8_t *p, size_t len, ostrelble_solar_t *v)
{
    if (len < 12)
        return false;
    v->state            = p[0];
    v->error            = p[1];
    v->battery_voltage  = scaled(as_s16(get_le16(p + 2)), 0.01f);
    v->battery_current  = scaled(as_s16(get_le16(p + 4)), 0.1f);
    v->yield_today_wh   = static_cast<uint32_t>(get_le16(p + 6)) * 10u;
    v->pv_power         = static_cast<float>(get_le16(p + 8));
    const uint16_t load = get_le16(p + 10) & 0x1FFu;
    v->load_current     = load == 0x1FFu ? not_available() : scaled(load, 0.1f);
    return true;
}

bool parse_battery_monitor(const uint8_t *p, size_t len, ostrelble_batmon_t *v)
{
    if (len < 15)
        return false;
    const uint16_t aux  = get_le16(p + 6);
    const uint8_t  mode = p[8] & 0x03u;

    const uint32_t current = static_cast<uint32_t>(p[8] >> 2) | (static_cast<uint32_t>(p[9]) << 6) |
                             (static_cast<uint32_t>(p[10]) << 14);
    const uint32_t consumed = static_cast<uint32_t>(p[11]) | (static_cast<uint32_t>(p[12]) << 8) |
                              (static_cast<uint32_t>(p[13] & 0x0Fu) << 16);
    const uint32_t soc = static_cast<uint32_t>(p[13] >> 4) | (static_cast<uint32_t>(p[14] & 0x3Fu) << 4);

    v->remaining_minutes = get_le16(p);
    v->voltage           = scaled(as_s16(get_le16(p + 2)), 0.01f);
    v->alarm             = get_le16(p + 4);
    v->aux_mode          = mode;
    v->current           = scaled(sign_extend(current, 22), 0.001f);
    // Negation flips the sign bit: a zero counter reads -0.0.
    v->consumed_ah = -scaled(static_cast<int32_t>(consumed), 0.1f);
    v->soc         = scaled(static_cast<int32_t>(soc), 0.1f);
    v->aux_voltage = mode == 0 ? scaled(aux, 0.01f) : not_available();
    if (mode == 2) {
        // Round the product to single precision before subtracting: the
        // volatile keeps compilers from fusing (FMA) or widening (x87) it.
        volatile float kelvin = scaled(aux, 0.01f);
        v->temperature        = kelvin - 273.15f;
    } else {
        v->temperature = not_available();
    }
    return true;
}

bool parse_inverter(const uint8_t *p, size_t len, ostrelble_inverter_t *v)
{
    if (len < 9)
        return false;
    const uint32_t power = static_cast<uint32_t>(p[6]) | (static_cast<uint32_t>(p[7]) << 8) |
                           (static_cast<uint32_t>(p[8]) << 16);
    v->state           = p[0];
    v->alarms          = len >= 10 ? p[9] : 0; // only when it was received
    v->battery_voltage = scaled(get_le16(p + 2), 0.01f);
    v->battery_current = scaled(as_s16(get_le16(p + 4)), 0.01f);
    v->ac_power        = static_cast<float>(sign_extend(power, 24));
    return true;
}

bool parse_dcdc(const uint8_t *p, size_t len, ostrelble_dcdc_t *v)
{
    if (len < 8)
        return false;
    v->state          = p[0];
    v->error          = p[1];
    v->input_voltage  = scaled(get_le16(p + 2), 0.01f);
    v->output_voltage = scaled(get_le16(p + 4), 0.01f);
    v->output_current = scaled(get_le16(p + 6), 0.01f);
    return true;
}

// ---------------------------------------------------------------------------
// AC charger: a 104-bit stream, least significant bit first
// ---------------------------------------------------------------------------

// Takes `count` (0..32) bits at *cursor, lowest stream bit first; no bounds
// check, the caller sizes the stream. Reads only the bytes that hold the
// field (at most five) and cuts the field out with 32-bit shifts, which small
// cores do inline. With parse_ac_charger's constant cursor it folds to a few
// shifts per field.
inline uint32_t read_bits(const uint8_t *stream, size_t *cursor, uint8_t count)
{
    const uint8_t *p      = stream + (*cursor >> 3);
    const unsigned shift  = static_cast<unsigned>(*cursor & 7u);
    const unsigned nbytes = (shift + count + 7u) >> 3;
    uint32_t       window = 0;
    for (unsigned i = 0; i < nbytes && i < 4; ++i)
        window |= static_cast<uint32_t>(p[i]) << (8u * i);
    uint32_t result = window >> shift;
    if (nbytes > 4) // shift + count > 32, so shift >= 1
        result |= static_cast<uint32_t>(p[4]) << (32u - shift);
    if (count < 32)
        result &= (1u << count) - 1u;
    *cursor += count;
    return result;
}

// All-ones raw value means not available. Out of line when optimising for
// size: its seven inlined copies cost about 100 bytes of Cortex-M flash.
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__)
__attribute__((noinline))
#else
inline
#endif
float ac_field(uint32_t raw, uint32_t sentinel, float k)
{
    return raw == sentinel ? not_available() : scaled(static_cast<int32_t>(raw), k);
}

bool parse_ac_charger(const uint8_t *p, size_t len, ostrelble_ac_charger_t *v)
{
    if (len < 13)
        return false;
    size_t         cursor = 0;
    const uint32_t state  = read_bits(p, &cursor, 8);
    const uint32_t error  = read_bits(p, &cursor, 8);
    const uint32_t v1     = read_bits(p, &cursor, 13);
    const uint32_t c1     = read_bits(p, &cursor, 11);
    const uint32_t v2     = read_bits(p, &cursor, 13);
    const uint32_t c2     = read_bits(p, &cursor, 11);
    const uint32_t v3     = read_bits(p, &cursor, 13);
    const uint32_t c3     = read_bits(p, &cursor, 11);
    const uint32_t temp   = read_bits(p, &cursor, 7);
    const uint32_t ac     = read_bits(p, &cursor, 9);

    v->state       = static_cast<uint8_t>(state);
    v->error       = static_cast<uint8_t>(error);
    v->voltage1    = ac_field(v1, 0x1FFFu, 0.01f);
    v->current1    = ac_field(c1, 0x7FFu, 0.1f);
    v->voltage2    = ac_field(v2, 0x1FFFu, 0.01f);
    v->current2    = ac_field(c2, 0x7FFu, 0.1f);
    v->voltage3    = ac_field(v3, 0x1FFFu, 0.01f);
    v->current3    = ac_field(c3, 0x7FFu, 0.1f);
    v->temperature = temp == 0x7Fu ? not_available() : static_cast<float>(temp) - 40.0f;
    v->ac_current  = ac_field(ac, 0x1FFu, 0.1f);
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch by record type
// ---------------------------------------------------------------------------

enum class payload_layout : uint8_t { none, solar, batmon, inverter, dcdc, ac };

// Two bytes a row: the family is stored narrow (the enumeration itself is
// 32 bits), which keeps the table at 32 bytes of flash rather than 128.
struct dispatch_row {
    payload_layout layout;
    uint8_t        family; // what `type` becomes; unused without a layout
};

constexpr uint8_t no_family = 0;

// Record types 0..15; everything above has no decoder.
constexpr dispatch_row dispatch[16] = {
    /*  0 */ {payload_layout::none, no_family},
    /*  1 */ {payload_layout::solar, OSTRELBLE_DEV_SOLAR_CHARGER},
    /*  2 */ {payload_layout::batmon, OSTRELBLE_DEV_BATTERY_MONITOR},
    /*  3 */ {payload_layout::inverter, OSTRELBLE_DEV_INVERTER},
    /*  4 */ {payload_layout::dcdc, OSTRELBLE_DEV_DCDC_CONVERTER},
    /*  5 lithium pack     */ {payload_layout::none, no_family},
    /*  6 inverter hx      */ {payload_layout::inverter, OSTRELBLE_DEV_INVERTER},
    /*  7 kq device        */ {payload_layout::none, no_family},
    /*  8 */ {payload_layout::ac, OSTRELBLE_DEV_AC_CHARGER},
    /*  9 battery guard    */ {payload_layout::none, no_family},
    /* 10 kora smart bms   */ {payload_layout::none, no_family},
    /* 11 combi hx         */ {payload_layout::inverter, OSTRELBLE_DEV_INVERTER},
    /* 12 ph.bus           */ {payload_layout::inverter, OSTRELBLE_DEV_INVERTER},
    /* 13 dc energy meter  */ {payload_layout::none, no_family},
    /* 14 */ {payload_layout::none, no_family},
    /* 15 tessa xs         */ {payload_layout::none, no_family},
};

// Returns -1 when the record type has no decoder, else whether the decoder
// accepted the payload.
int run_decoder(uint8_t record_type, const uint8_t *plain, size_t count, ostrelble_record_t *rec)
{
    if (record_type >= 16)
        return -1;
    const dispatch_row &row = dispatch[record_type];
    bool                ok;
    switch (row.layout) {
    case payload_layout::solar: ok = parse_solar_charger(plain, count, &rec->u.solar); break;
    case payload_layout::batmon: ok = parse_battery_monitor(plain, count, &rec->u.batmon); break;
    case payload_layout::inverter: ok = parse_inverter(plain, count, &rec->u.inverter); break;
    case payload_layout::dcdc: ok = parse_dcdc(plain, count, &rec->u.dcdc); break;
    case payload_layout::ac: ok = parse_ac_charger(plain, count, &rec->u.ac); break;
    case payload_layout::none:
    default: return -1;
    }
    rec->type = static_cast<ostrelble_device_type>(row.family);
    return ok ? 1 : 0;
}

// Decode's steps 10 to 13 on a decrypted payload in a 4-byte aligned
// buffer. A frame of its own: the record is not on the stack while the
// cipher runs, so decode's deepest path (through the cipher) carries the
// plaintext buffer but no record. Knowing the alignment, cores without
// unaligned loads read the payload's 16-bit fields a halfword at a time,
// as they did when the buffer was decode's own local.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int fill_record(const uint8_t *data, const uint8_t *aligned_plain, size_t count, ostrelble_record_t *out)
{
#if defined(__GNUC__)
    const uint8_t *plain = static_cast<const uint8_t *>(__builtin_assume_aligned(aligned_plain, 4));
#else
    const uint8_t *plain = aligned_plain;
#endif
    ostrelble_record_t rec;
    memset(&rec, 0, sizeof rec);
    rec.record_type  = data[6];
    rec.model_id     = get_le16(data + 3);
    rec.readout_type = data[5];
    rec.nonce        = get_le16(data + 7);

    // The decoders see what was actually received, so a cut payload is
    // reported as truncated rather than decoded from zero padding.
    const int decoded = run_decoder(data[6], plain, count, &rec);
    if (decoded < 0)
        return OSTRELBLE_ERR_UNSUPPORTED;
    if (decoded == 0)
        return OSTRELBLE_ERR_SHORT;

    memcpy(out, &rec, sizeof rec);
    return OSTRELBLE_OK;
}

// ---------------------------------------------------------------------------
// Key text
// ---------------------------------------------------------------------------

int hex_nibble(int8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1; // bytes 0x80..0xFF are negative here and land too
}

inline int8_t as_signed_char(char c)
{
    const uint8_t u = static_cast<uint8_t>(c);
    return u >= 0x80u ? static_cast<int8_t>(static_cast<int>(u) - 0x100) : static_cast<int8_t>(u);
}

// ---------------------------------------------------------------------------
// Display names
// ---------------------------------------------------------------------------

constexpr const char *result_names[7] = {
    "ok", "not ostrel", "truncated", "not product adv", "key mismatch", "unsupported type", "crypto error",
};

constexpr const char *device_names[16] = {
    "unknown",     "solar charger",   "battery monitor", "inverter",      "dc-dc converter", "lithium pack",
    "inverter hx", "kq device",       "ac charger",      "battery guard", "kora smart bms",  "combi hx",
    "ph.bus",      "dc energy meter", "unknown",         "tessa xs",
};

constexpr const char *state_names[12] = {
    "off", "low", "fault", "bulk", "abs", "float", "store", "eq", "?", "invert", "?", "psu",
};

} // namespace

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

extern "C" {

bool ostrelble_is_product_adv(const uint8_t *data, size_t len)
{
    return data != nullptr && len >= header_len && get_le16(data) == company_id && data[2] == product_adv;
}

bool ostrelble_key_matches(const uint8_t *data, size_t len, const uint8_t key[16])
{
    return ostrelble_is_product_adv(data, len) && data[9] == key[0];
}

void ostrelble_set_aes_ctr(ostrelble_aes_ctr_fn fn, void *user)
{
    aes_fn   = fn;
    aes_user = user;
}

int ostrelble_decode(const uint8_t *data, size_t len, const uint8_t key[16], ostrelble_record_t *out)
{
    // Readings, not secrets: decode's buffer is left as the cipher wrote it,
    // like the record it becomes. Keys and keystream are wiped by the cipher.
    alignas(4) uint8_t plain[payload_max];
    size_t             count  = 0;
    const int          opened = open_payload(data, len, key, plain, &count);
    if (opened != OSTRELBLE_OK)
        return opened;
    return fill_record(data, plain, count, out);
}

int ostrelble_decrypt(const uint8_t *data, size_t len, const uint8_t key[16], uint8_t payload[OSTRELBLE_PAYLOAD_MAX],
                      size_t *payload_len, uint8_t *record_type)
{
    // A copy of its own, so the caller's buffer is untouched on failure.
    uint8_t   plain[payload_max];
    size_t    count  = 0;
    const int opened = open_payload(data, len, key, plain, &count);
    if (opened == OSTRELBLE_OK) {
        memcpy(payload, plain, sizeof plain);
        *payload_len = count;
        *record_type = data[6];
    }
    oble_wipe(plain, sizeof plain); // a failing host cipher may have written some too
    return opened;
}

bool ostrelble_parse_key(const char *text, uint8_t key[16])
{
    if (text == nullptr)
        return false;
    size_t n = 0; // bounded: a long text is refused without reading all of it
    while (n <= 32 && text[n] != '\0')
        ++n;
    if (n != 32)
        return false;
    for (unsigned i = 0; i < 16; ++i) {
        const int hi = hex_nibble(as_signed_char(text[2 * i]));
        const int lo = hex_nibble(as_signed_char(text[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

const char *ostrelble_strerror(int32_t code)
{
    if (code > 0 || code < -6)
        return "unknown error";
    return result_names[-code];
}

const char *ostrelble_device_type_str(ostrelble_device_type type)
{
    const uint32_t code = static_cast<uint32_t>(type);
    return code < 16 ? device_names[code] : "unknown";
}

const char *ostrelble_state_str(uint8_t state)
{
    if (state < 12)
        return state_names[state];
    return state == OSTRELBLE_STATE_EXTERNAL_CONTROL ? "ext" : "?";
}

} // extern "C"
