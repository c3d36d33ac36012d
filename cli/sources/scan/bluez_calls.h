// SPDX-License-Identifier: MIT
// What the scanner's files share about calling bluetoothd: how its absence
// shows in an error, the clock the watchdog runs on, time-outs.
#ifndef OSTRELBLE_CLI_BLUEZ_CALLS_H
#define OSTRELBLE_CLI_BLUEZ_CALLS_H

#include <stdint.h>

#include <string>

#include "sources/scan/dbus_handles.h"

namespace cli {

inline constexpr char bluez_root[] = "/org/bluez/";
// Stopping discovery on the way out: do not hang a shutdown on a stuck daemon.
inline constexpr uint64_t stop_timeout_us = 5 * 1000 * 1000;
// Switching a controller off and on: bluetoothd answers when the kernel is
// done, which takes the controller's command time-outs when it has stalled.
inline constexpr uint64_t power_timeout_us = 30 * 1000 * 1000;

extern const char *const permission_hint;

// No org.bluez on the bus: bluetoothd is not running (or just left).
bool bluez_missing(const bus_error_holder &err);

// CLOCK_MONOTONIC in microseconds.
uint64_t monotonic_us();

// "org.bluez.Error.Failed: text", or strerror(-r) when no error came.
std::string call_error_text(const bus_error_holder &err, int r);

} // namespace cli

#endif
