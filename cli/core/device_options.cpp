// SPDX-License-Identifier: MIT
#include "core/device_options.h"

#include <CLI/CLI.hpp>

namespace cli {

// CLI11 keeps references to the fields of `o` and writes them while parsing, so `o` must live at
// least until then. The defaults shown in the help are the values `o` holds at this call.
void add_device_options(CLI::App &cmd, device_options &o)
{
    cmd.add_option("--stale", o.stale_s,
                   "Readings older than this count as gone: Home Assistant shows them unavailable, the "
                   "Prometheus file drops them; 0 never")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    cmd.add_option("--max-devices", o.max_devices,
                   "Devices the policy and the Prometheus file remember; the longest unseen is forgotten first")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(1, 1000000));
}

} // namespace cli
