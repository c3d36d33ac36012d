// SPDX-License-Identifier: MIT
/* The part of every firmware example that does not depend on the framework:
 * one call per scan report, raw advertising data in, one line of text out.
 * The ESP-IDF, Zephyr and Arduino examples call it from their scan
 * callbacks; the emulated Cortex-M boards run it on recorded reports. */
#ifndef SCAN_DECODE_H
#define SCAN_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What scan_decode() made of one report. */
typedef enum scan_result {
    SCAN_SKIPPED = 0, /**< no ostrel product advertisement for this key; line untouched */
    SCAN_DECODED = 1, /**< line holds the reading                                        */
    SCAN_FAILED  = 2  /**< for this key but not decodable; line holds the reason         */
} scan_result;

/**
 * Finds the ostrel manufacturer data in ad (advertising or scan-response
 * data, as the radio delivered it), decodes it with key and writes one line,
 * without a newline, into line[0..cap) (cap of 96 holds every line).
 * Reports of other companies, other kinds and other devices' keys are skipped.
 */
scan_result scan_decode(const uint8_t *ad, size_t len, const uint8_t key[16], char *line, size_t cap);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SCAN_DECODE_H */
