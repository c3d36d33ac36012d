// SPDX-License-Identifier: MIT
// The scan command's options and help, declared once: the live source and
// the stand-in of a build without sd-bus offer exactly the same ones.
#ifndef OSTRELBLE_CLI_SCAN_OPTIONS_H
#define OSTRELBLE_CLI_SCAN_OPTIONS_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// --watchdog's default, in seconds: see scan_options.cpp.
inline constexpr double default_watchdog_s = 120;

struct scan_options {
    // Names ("hci0"), or the one word "all"; empty: the first adapter.
    std::vector<std::string> adapters;
    double                   duration_s = 0; // 0: until stopped
    // Through an advertisement monitor (bluetoothd's experimental API), no
    // scan requests sent.
    bool   passive    = false;
    double watchdog_s = default_watchdog_s; // 0: off

    bool all_adapters() const { return adapters.size() == 1 && adapters.front() == "all"; }
};

extern const char scan_command_help[];

// An adapter's name as BlueZ gives it (hci0): letters, digits, _.
bool valid_adapter_name(const std::string &name);

// What --duration takes, for every command that scans: "" for a number of
// seconds above 0 (finite, under 1e9), else what is wrong.
std::string duration_error(const std::string &value);

// --adapter, --duration, --passive and --watchdog, checked, and the command's footer.
void add_scan_options(CLI::App &command, scan_options &o);

} // namespace cli

#endif
