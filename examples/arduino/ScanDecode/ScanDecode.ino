// SPDX-License-Identifier: MIT
// ESP32 with the Arduino core's BLE library: a passive scan that prints the
// readings of one ostrel device. The decoding is scan_decode.c, beside this
// sketch in the library archive (scripts/make_arduino_library.py).
#include <BLEAdvertisedDevice.h>
#include <BLEDevice.h>
#include <BLEScan.h>
#include <ostrelble.h>

#include "scan_decode.h"

// The device's encryption key, 32 hexadecimal digits (from its app).
static const char key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static uint8_t    key[16];

class OnReport : public BLEAdvertisedDeviceCallbacks {
    void onResult(BLEAdvertisedDevice device) override
    {
        char line[96];
        if (scan_decode(device.getPayload(), device.getPayloadLength(), key, line, sizeof line) != SCAN_SKIPPED)
            Serial.printf("%s %s\n", device.getAddress().toString().c_str(), line);
    }
};

void setup()
{
    Serial.begin(115200);
    if (!ostrelble_parse_key(key_hex, key)) {
        Serial.println("key must be 32 hexadecimal digits");
        for (;;)
            delay(1000);
    }
    BLEDevice::init("");
    BLEScan *scan = BLEDevice::getScan();
    // Duplicates wanted: every broadcast carries fresh readings.
    scan->setAdvertisedDeviceCallbacks(new OnReport(), true);
    scan->setActiveScan(false);
    scan->setInterval(100);
    scan->setWindow(99);
}

void loop()
{
    BLEDevice::getScan()->start(5, false); // seconds; returns when done
    BLEDevice::getScan()->clearResults();
}
