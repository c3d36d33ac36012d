// SPDX-License-Identifier: MIT
/* The public header as a C99 consumer sees it: every public function called
 * from C, and the record read through C's idea of its layout after the C++
 * library wrote it. Built with -std=c99 -pedantic -Werror on every target;
 * exit status 0 when all holds. */
#include "ostrelble.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "reference_vectors.h"

static int failures;

#define EXPECT(expr)                                 \
  do {                                               \
    if (!(expr)) {                                   \
      printf("FAIL line %d: %s\n", __LINE__, #expr); \
      ++failures;                                    \
    }                                                \
  } while (0)

/* The self-check's solar charger advertisement. */
#define SOLAR (ref_vectors[REF_SOLAR].bytes)

static int near(float a, float b)
{
    return fabsf(a - b) < 0.005f;
}

/* A host cipher written in C: counts its calls through the user pointer. */
static int counting_cipher(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                           size_t len, void *user)
{
    ++*(int *)user;
    return ostrelble_aes_ctr_default(key, counter, in, out, len, NULL);
}

static void expect_solar(const ostrelble_record_t *rec)
{
    EXPECT(rec->type == OSTRELBLE_DEV_SOLAR_CHARGER);
    EXPECT(rec->record_type == 1);
    EXPECT(rec->model_id == 0xA060);
    EXPECT(rec->readout_type == 0);
    EXPECT(rec->nonce == 0x1234);
    EXPECT(rec->u.solar.state == OSTRELBLE_STATE_BULK);
    EXPECT(rec->u.solar.error == 0);
    EXPECT(near(rec->u.solar.battery_voltage, 13.24f));
    EXPECT(near(rec->u.solar.battery_current, 5.4f));
    EXPECT(near(rec->u.solar.pv_power, 340.0f));
    EXPECT(rec->u.solar.yield_today_wh == 1200);
    EXPECT(isnan(rec->u.solar.load_current));
}

int main(void)
{
    uint8_t              key[16];
    ostrelble_record_t   rec;
    ostrelble_aes_ctr_fn hw;
    int                  calls = 0;

    EXPECT(sizeof(ostrelble_device_type) == 4);
    EXPECT(ostrelble_parse_key(ref_key_hex, key));
    EXPECT(memcmp(key, ref_key, sizeof key) == 0);
    EXPECT(ostrelble_is_product_adv(SOLAR, sizeof SOLAR));
    EXPECT(ostrelble_key_matches(SOLAR, sizeof SOLAR, key));

    memset(&rec, 0xAA, sizeof rec);
    EXPECT(ostrelble_decode(SOLAR, sizeof SOLAR, key, &rec) == OSTRELBLE_OK);
    expect_solar(&rec);

    ostrelble_set_aes_ctr(counting_cipher, &calls);
    memset(&rec, 0xAA, sizeof rec);
    EXPECT(ostrelble_decode(SOLAR, sizeof SOLAR, key, &rec) == OSTRELBLE_OK);
    expect_solar(&rec);
    EXPECT(calls == 1);

    hw = ostrelble_aes_ctr_hw(); /* NULL where the CPU has no AES instructions */
    ostrelble_set_aes_ctr(hw, NULL);
    memset(&rec, 0xAA, sizeof rec);
    EXPECT(ostrelble_decode(SOLAR, sizeof SOLAR, key, &rec) == OSTRELBLE_OK);
    expect_solar(&rec);
    ostrelble_set_aes_ctr(NULL, NULL);

    EXPECT(ostrelble_decode(SOLAR, 9, key, &rec) == OSTRELBLE_ERR_SHORT);
    EXPECT(strcmp(ostrelble_strerror(OSTRELBLE_ERR_KEY_MISMATCH), "key mismatch") == 0);
    EXPECT(strcmp(ostrelble_device_type_str(OSTRELBLE_DEV_AC_CHARGER), "ac charger") == 0);
    EXPECT(strcmp(ostrelble_state_str(OSTRELBLE_STATE_FLOAT), "float") == 0);

    if (failures != 0) {
        printf("header_c99: %d failure(s)\n", failures);
        return 1;
    }
    puts("header_c99: all passed");
    return 0;
}
