// SPDX-License-Identifier: MIT
/* Observer: every advertising report goes to scan_decode(); readings of the
 * device with this key are printed. */
#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include "ostrelble.h"
#include "scan_decode.h"

/* The device's encryption key, 32 hexadecimal digits (from its app). */
static const char key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static uint8_t    key[16];

static void on_report(const bt_addr_le_t *addr, int8_t rssi, uint8_t type, struct net_buf_simple *ad)
{
    char line[96];
    char who[BT_ADDR_LE_STR_LEN];
    (void)rssi;
    (void)type;
    if (scan_decode(ad->data, ad->len, key, line, sizeof line) == SCAN_SKIPPED)
        return;
    bt_addr_le_to_str(addr, who, sizeof who);
    printk("%s %s\n", who, line);
}

int main(void)
{
    struct bt_le_scan_param param = {
        .type     = BT_LE_SCAN_TYPE_PASSIVE,
        .options  = BT_LE_SCAN_OPT_NONE, /* duplicates too: each carries fresh readings */
        .interval = BT_GAP_SCAN_FAST_INTERVAL,
        .window   = BT_GAP_SCAN_FAST_WINDOW,
    };
    int err;

    if (!ostrelble_parse_key(key_hex, key)) {
        printk("key must be 32 hexadecimal digits\n");
        return 0;
    }
    err = bt_enable(NULL);
    if (err == 0)
        err = bt_le_scan_start(&param, on_report);
    if (err != 0)
        printk("bluetooth: error %d\n", err);
    return 0;
}
