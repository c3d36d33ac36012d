// SPDX-License-Identifier: MIT
// Options about devices that policies and sinks share, one of each per
// command and handed to them when they are made: --stale SECONDS (how old a
// reading may be before its device counts as gone: Home Assistant's
// expire_after, the Prometheus file) and --max-devices N (how many devices
// anything remembers; the longest unseen is forgotten first).
#ifndef OSTRELBLE_CLI_DEVICE_OPTIONS_H
#define OSTRELBLE_CLI_DEVICE_OPTIONS_H

#include <stddef.h>

namespace CLI {
class App;
}

namespace cli {

struct device_options {
    double stale_s     = 0; // 0: readings never turn stale
    size_t max_devices = 1024;
};

void add_device_options(CLI::App &command, device_options &o);

} // namespace cli

#endif
