// SPDX-License-Identifier: MIT
/*
 * ostrelble - decoder for the encrypted product advertisements that ostrel
 * power-electronics devices broadcast in Bluetooth LE manufacturer data.
 *
 * The host scans, hands over the manufacturer-specific data (starting with
 * the company identifier 0x02E1), the device's 16-byte key and a record;
 * the library checks the header, decrypts the payload with AES-128-CTR and
 * unpacks it into a typed record. No heap, no I/O, no state apart from the
 * optional host cipher installed with ostrelble_set_aes_ctr().
 *
 * Plain C99; also compiles as C++. Every function has C linkage.
 */
#ifndef OSTRELBLE_H
#define OSTRELBLE_H

/* Laid out by hand for a reader: one parameter a line, sizes and columns
 * aligned, which the formatter cannot keep. */
/* clang-format off */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Symbol visibility for shared builds; empty for static ones. */
#if defined(_WIN32) && defined(OSTRELBLE_SHARED)
#  if defined(OSTRELBLE_BUILDING)
#    define OSTRELBLE_API __declspec(dllexport)
#  else
#    define OSTRELBLE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(OSTRELBLE_BUILDING)
#  define OSTRELBLE_API __attribute__((visibility("default")))
#else
#  define OSTRELBLE_API
#endif

/* Version of this header; ostrelble_version() tells the library's. */
#define OSTRELBLE_VERSION_MAJOR  1
#define OSTRELBLE_VERSION_MINOR  0
#define OSTRELBLE_VERSION_PATCH  0
#define OSTRELBLE_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Codes                                                                     */
/* ------------------------------------------------------------------------ */

/** Bluetooth SIG company identifier of ostrel: advertisement bytes 0-1, little-endian (E1 02). */
#define OSTRELBLE_COMPANY_ID 0x02E1

/** Most payload bytes decrypted per advertisement (bytes 10-30): the size of ostrelble_decrypt()'s buffer. */
#define OSTRELBLE_PAYLOAD_MAX 21

/** Result of ostrelble_decode(): 0 on success, a small negative number per error. */
typedef enum ostrelble_result {
    OSTRELBLE_OK               =  0, /**< decoded; the record was written       */
    OSTRELBLE_ERR_NOT_OSTREL   = -1, /**< company identifier is not 0x02E1      */
    OSTRELBLE_ERR_SHORT        = -2, /**< no data, under 10 bytes, or payload too short */
    OSTRELBLE_ERR_NOT_PRODUCT  = -3, /**< byte 2 is not the product marker 0x10 */
    OSTRELBLE_ERR_KEY_MISMATCH = -4, /**< key-check byte differs from key[0]    */
    OSTRELBLE_ERR_UNSUPPORTED  = -5, /**< record type has no payload decoder    */
    OSTRELBLE_ERR_CRYPTO       = -6  /**< the AES-CTR function reported failure */
} ostrelble_result;

/**
 * Device/record-type codes: the record-type byte (advertisement byte 6) and
 * the decoded family held in ostrelble_record_t.type. Exactly 32 bits wide
 * in C and in C++.
 */
typedef enum ostrelble_device_type
#ifdef __cplusplus
    : uint32_t
#endif
{
    OSTRELBLE_DEV_SOLAR_CHARGER    = 1,  /**< decoded into u.solar    */
    OSTRELBLE_DEV_BATTERY_MONITOR  = 2,  /**< decoded into u.batmon   */
    OSTRELBLE_DEV_INVERTER         = 3,  /**< decoded into u.inverter */
    OSTRELBLE_DEV_DCDC_CONVERTER   = 4,  /**< decoded into u.dcdc     */
    OSTRELBLE_DEV_LITHIUM_PACK     = 5,  /**< not decoded             */
    OSTRELBLE_DEV_INVERTER_HX      = 6,  /**< decoded as family 3     */
    OSTRELBLE_DEV_KQ_DEVICE        = 7,  /**< not decoded             */
    OSTRELBLE_DEV_AC_CHARGER       = 8,  /**< decoded into u.ac       */
    OSTRELBLE_DEV_BATTERY_GUARD    = 9,  /**< not decoded             */
    OSTRELBLE_DEV_KORA_SMART_BMS   = 10, /**< not decoded             */
    OSTRELBLE_DEV_COMBI_HX         = 11, /**< decoded as family 3     */
    OSTRELBLE_DEV_PH_BUS           = 12, /**< decoded as family 3     */
    OSTRELBLE_DEV_DC_ENERGY_METER  = 13, /**< not decoded             */
    OSTRELBLE_DEV_TESSA_XS         = 15, /**< not decoded             */
    /** Not a device type: pins the enumeration to 32 bits even under -fshort-enums. */
    OSTRELBLE_DEV_FORCE_32BIT      = 0x7FFFFFFF
} ostrelble_device_type;

/* C99 has no _Static_assert: a negative array size stops the build instead. */
typedef char ostrelble_device_type_is_32_bits[sizeof(ostrelble_device_type) == 4 ? 1 : -1];

/** Device states as sent in the first payload byte. Views store them as uint8_t. */
typedef enum ostrelble_state {
    OSTRELBLE_STATE_OFF              = 0,
    OSTRELBLE_STATE_LOW_POWER        = 1,
    OSTRELBLE_STATE_FAULT            = 2,
    OSTRELBLE_STATE_BULK             = 3,
    OSTRELBLE_STATE_ABSORPTION       = 4,
    OSTRELBLE_STATE_FLOAT            = 5,
    OSTRELBLE_STATE_STORAGE          = 6,
    OSTRELBLE_STATE_EQUALIZE         = 7,
    OSTRELBLE_STATE_INVERTING        = 9,
    OSTRELBLE_STATE_POWER_SUPPLY     = 11,
    OSTRELBLE_STATE_EXTERNAL_CONTROL = 252
} ostrelble_state;

/* ------------------------------------------------------------------------ */
/* Cipher                                                                    */
/* ------------------------------------------------------------------------ */

/**
 * AES-128 in counter mode (NIST SP 800-38A): out[i] = in[i] XOR keystream[i],
 * keystream block j being AES_key(counter + j) with the whole 16-byte block
 * incremented as one big-endian number. in and out are equal or disjoint.
 * The counter block is only read. len may be 0 (then nothing is touched).
 * Returns 0 on success, anything else on failure.
 */
typedef int (*ostrelble_aes_ctr_fn)(const uint8_t  key[16],
                                    const uint8_t  counter[16],
                                    const uint8_t *in,
                                    uint8_t       *out,
                                    size_t         len,
                                    void          *user);

/**
 * The fastest AES-128-CTR function that the running CPU's own AES
 * instructions allow (x86-64 AES-NI, ARMv8 Cryptography Extensions), or NULL
 * when there is none. Same contract as ostrelble_aes_ctr_default(): reentrant,
 * ignores user. Install it with ostrelble_set_aes_ctr(ostrelble_aes_ctr_hw(), NULL);
 * a NULL result there keeps the built-in provider.
 */
OSTRELBLE_API ostrelble_aes_ctr_fn ostrelble_aes_ctr_hw(void);

/* ------------------------------------------------------------------------ */
/* Decoded record                                                            */
/* ------------------------------------------------------------------------ */
/* Float fields are SI units in single precision. A reading the device marks
 * as not available is the quiet NaN 0x7FC00000; only the fields documented
 * as "NaN when n/a" can hold it. */

/** Solar charger, family 1 (u.solar). */
typedef struct ostrelble_solar {
    uint8_t  state;           /**< ostrelble_state                         */
    uint8_t  error;           /**< charger error code, as sent             */
    float    battery_voltage; /**< V, signed, 0.01 V steps                 */
    float    battery_current; /**< A, signed, 0.1 A steps                  */
    float    pv_power;        /**< W, 0 to 65535                           */
    uint32_t yield_today_wh;  /**< Wh, multiple of 10, 0 to 655350         */
    float    load_current;    /**< A, 0.1 A steps up to 51.0; NaN when n/a */
} ostrelble_solar_t;

/** Battery monitor, family 2 (u.batmon). */
typedef struct ostrelble_batmon {
    float    voltage;           /**< V, signed, 0.01 V steps                   */
    float    current;           /**< A, signed, 0.001 A steps                  */
    float    temperature;       /**< degC on the aux input; NaN unless aux_mode 2 */
    float    aux_voltage;       /**< V on the aux input; NaN unless aux_mode 0 */
    uint16_t remaining_minutes; /**< min, as sent                              */
    float    consumed_ah;       /**< Ah, zero or negative, 0.1 Ah steps        */
    float    soc;               /**< %, 0.0 to 102.3 in 0.1 steps              */
    uint8_t  aux_mode;          /**< 0 voltage, 2 temperature, 1/3 neither     */
    uint16_t alarm;             /**< alarm flags, as sent                      */
} ostrelble_batmon_t;

/** Inverter family, family 3 (u.inverter); record types 3, 6, 11, 12. */
typedef struct ostrelble_inverter {
    uint8_t state;           /**< ostrelble_state                              */
    uint8_t alarms;          /**< alarm flags; 0 when the payload lacks them   */
    float   battery_voltage; /**< V, unsigned, 0 to 655.35 in 0.01 V steps     */
    float   battery_current; /**< A, signed, 0.01 A steps                      */
    float   ac_power;        /**< W, signed, whole watts                       */
} ostrelble_inverter_t;

/** DC-DC converter, family 4 (u.dcdc). */
typedef struct ostrelble_dcdc {
    uint8_t state;          /**< ostrelble_state               */
    uint8_t error;          /**< error code, as sent           */
    float   input_voltage;  /**< V, 0 to 655.35, 0.01 V steps  */
    float   output_voltage; /**< V, 0 to 655.35, 0.01 V steps  */
    float   output_current; /**< A, 0 to 655.35, 0.01 A steps  */
} ostrelble_dcdc_t;

/** AC charger, family 8 (u.ac). Every float is NaN when n/a. */
typedef struct ostrelble_ac_charger {
    uint8_t state;       /**< ostrelble_state                     */
    uint8_t error;       /**< error code, as sent                 */
    float   voltage1;    /**< V, 0.01 V steps up to 81.90         */
    float   current1;    /**< A, 0.1 A steps up to 204.6          */
    float   voltage2;    /**< V, as voltage1                      */
    float   current2;    /**< A, as current1                      */
    float   voltage3;    /**< V, as voltage1                      */
    float   current3;    /**< A, as current1                      */
    float   temperature; /**< degC, whole degrees from -40 to 86  */
    float   ac_current;  /**< A, 0.1 A steps up to 51.0           */
} ostrelble_ac_charger_t;

/**
 * One decoded advertisement. Switch on `type` (never on `record_type`) to
 * pick the view of `u`; storage of `u` outside that view reads as zero.
 */
typedef struct ostrelble_record {
    ostrelble_device_type type;  /**< decoded family: 1, 2, 3, 4 or 8       */
    uint8_t  record_type;        /**< advertisement byte 6, as received     */
    uint16_t model_id;           /**< product model, bytes 3-4              */
    uint8_t  readout_type;       /**< byte 5, uninterpreted                 */
    uint16_t nonce;              /**< bytes 7-8, the AES counter seed       */
    union {
        ostrelble_solar_t      solar;
        ostrelble_batmon_t     batmon;
        ostrelble_inverter_t   inverter;
        ostrelble_dcdc_t       dcdc;
        ostrelble_ac_charger_t ac;
    } u;
} ostrelble_record_t;

/* ------------------------------------------------------------------------ */
/* Decoding                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Decodes one advertisement's manufacturer-specific data.
 * data/len: the bytes from the company identifier on (data may be NULL);
 * key: 16 bytes, read whenever the company and kind bytes pass;
 * out: written once, whole, and only on success.
 * Returns OSTRELBLE_OK or a negative ostrelble_result; on failure `out` is untouched.
 */
OSTRELBLE_API int ostrelble_decode(const uint8_t      *data,
                                   size_t              len,
                                   const uint8_t       key[16],
                                   ostrelble_record_t *out);

/**
 * The header tests and the decryption of ostrelble_decode(), without the
 * payload decoders: same checks, same result codes in the same order, same
 * cipher (the installed host function or the built-in provider).
 * payload: OSTRELBLE_PAYLOAD_MAX bytes apart from data; receives the
 * decrypted payload, at most 21 bytes from offset 10, the rest zero. *payload_len: how many were
 * decrypted (len - 10, at most 21). *record_type: byte 6, as received.
 * Returns OSTRELBLE_OK, a header code or OSTRELBLE_ERR_CRYPTO; never
 * OSTRELBLE_ERR_UNSUPPORTED, since no decoder runs. The outputs are written
 * only on OSTRELBLE_OK; on failure they are untouched. The library's own
 * copy of the plaintext is wiped before it returns.
 */
OSTRELBLE_API int ostrelble_decrypt(const uint8_t *data,
                                    size_t         len,
                                    const uint8_t  key[16],
                                    uint8_t        payload[OSTRELBLE_PAYLOAD_MAX],
                                    size_t        *payload_len,
                                    uint8_t       *record_type);

/** True when data holds at least 10 bytes, company 0x02E1 and kind 0x10. No decryption. */
OSTRELBLE_API bool ostrelble_is_product_adv(const uint8_t *data, size_t len);

/**
 * True when ostrelble_is_product_adv() holds and byte 9 equals key[0].
 * A one-byte filter, not a proof that the key is right.
 */
OSTRELBLE_API bool ostrelble_key_matches(const uint8_t *data,
                                         size_t         len,
                                         const uint8_t  key[16]);

/**
 * Finds the manufacturer-specific structure (AD type 0xFF) of company 0x02E1
 * in raw advertising or scan-response data: length-type-value structures as
 * a scanner delivers them. On true, *mfr points into ad at the company
 * identifier and *mfr_len counts from there, ready for ostrelble_decode().
 * The walk stops at the first such structure; structures after it are not
 * looked at. False when there is none, ad, mfr or mfr_len is NULL, or a
 * structure before it runs past len (a zero length byte ends the data);
 * nothing past len is read, nothing written on false.
 */
OSTRELBLE_API bool ostrelble_find_mfr_data(const uint8_t  *ad,
                                           size_t          len,
                                           const uint8_t **mfr,
                                           size_t         *mfr_len);

/**
 * Installs a host AES-128-CTR function and the user pointer handed to it;
 * a NULL fn restores the built-in provider. Not synchronised: call it before
 * any thread decodes and never while a decode may run.
 */
OSTRELBLE_API void ostrelble_set_aes_ctr(ostrelble_aes_ctr_fn fn, void *user);

/**
 * The built-in software AES-128-CTR provider (an ostrelble_aes_ctr_fn).
 * Weak: a strong definition of this name in the host's link replaces it.
 * Reentrant, ignores user, always returns 0.
 */
OSTRELBLE_API int ostrelble_aes_ctr_default(const uint8_t  key[16],
                                            const uint8_t  counter[16],
                                            const uint8_t *in,
                                            uint8_t       *out,
                                            size_t         len,
                                            void          *user);

/* ------------------------------------------------------------------------ */
/* Key text and display names                                                */
/* ------------------------------------------------------------------------ */

/**
 * Parses exactly 32 hexadecimal digits (any case, nothing else) into key.
 * Returns false for NULL, a wrong length or a non-digit; after false the key
 * array must not be used (pairs before the first bad one may be written).
 */
OSTRELBLE_API bool ostrelble_parse_key(const char *text, uint8_t key[16]);

/**
 * Version of the library this program runs with, "MAJOR.MINOR.PATCH"; for a
 * shared build it may differ from OSTRELBLE_VERSION_STRING it was built with.
 */
OSTRELBLE_API const char *ostrelble_version(void);

/** Display text of a result code; "unknown error" outside -6..0. Never NULL. */
OSTRELBLE_API const char *ostrelble_strerror(int32_t code);

/** Display text of a device type, e.g. "solar charger"; "unknown" when unassigned. */
OSTRELBLE_API const char *ostrelble_device_type_str(ostrelble_device_type type);

/** Short display text of a device state, e.g. "bulk"; "?" when unassigned. */
OSTRELBLE_API const char *ostrelble_state_str(uint8_t state);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* clang-format on */

#endif /* OSTRELBLE_H */
