// SPDX-License-Identifier: MIT
/* NimBLE observer: every advertising report goes to scan_decode(); readings
 * of the device with this key are logged. Decryption goes through mbedTLS,
 * which ESP-IDF runs on the chip's AES engine. */
#include "esp_log.h"
#include "host/ble_hs.h"
#include "nimble/nimble_port.h"
#include "nimble/nimble_port_freertos.h"
#include "nvs_flash.h"

#include "ostrelble.h"
#include "ostrelble_mbedtls.h"
#include "scan_decode.h"

static const char tag[] = "ostrelble";
/* The device's encryption key, 32 hexadecimal digits (from its app). */
static const char key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static uint8_t    key[16];

static int on_gap_event(struct ble_gap_event *event, void *arg)
{
    char line[96];
    (void)arg;
    if (event->type != BLE_GAP_EVENT_DISC)
        return 0;
    if (scan_decode(event->disc.data, event->disc.length_data, key, line, sizeof line) != SCAN_SKIPPED) {
        const uint8_t *a = event->disc.addr.val;
        ESP_LOGI(tag, "%02X:%02X:%02X:%02X:%02X:%02X %s", a[5], a[4], a[3], a[2], a[1], a[0], line);
    }
    return 0;
}

static void on_sync(void)
{
    struct ble_gap_disc_params params = {0};
    uint8_t                    own_addr_type;
    params.passive           = 1;
    params.filter_duplicates = 0; /* every broadcast carries fresh readings */
    ble_hs_id_infer_auto(0, &own_addr_type);
    ble_gap_disc(own_addr_type, BLE_HS_FOREVER, &params, on_gap_event, NULL);
}

static void host_task(void *param)
{
    (void)param;
    nimble_port_run();
    nimble_port_freertos_deinit();
}

void app_main(void)
{
    esp_err_t err = nvs_flash_init();
    if (err == ESP_ERR_NVS_NO_FREE_PAGES || err == ESP_ERR_NVS_NEW_VERSION_FOUND) {
        ESP_ERROR_CHECK(nvs_flash_erase());
        err = nvs_flash_init();
    }
    ESP_ERROR_CHECK(err);
    if (!ostrelble_parse_key(key_hex, key)) {
        ESP_LOGE(tag, "key must be 32 hexadecimal digits");
        return;
    }
    ostrelble_set_aes_ctr(ostrelble_mbedtls_aes_ctr, NULL);

    ESP_ERROR_CHECK(nimble_port_init());
    ble_hs_cfg.sync_cb = on_sync;
    nimble_port_freertos_init(host_task);
}
