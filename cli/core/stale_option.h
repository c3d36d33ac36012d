// SPDX-License-Identifier: MIT
// --stale SECONDS: how old a reading may be before it counts as gone. Home
// Assistant's expire_after and the Prometheus file both use it, so the one
// option is added once per command by whichever sink asks first.
#ifndef OSTRELBLE_CLI_STALE_OPTION_H
#define OSTRELBLE_CLI_STALE_OPTION_H

namespace CLI {
class App;
}

namespace cli {

void add_stale_option(CLI::App &command);

// Seconds; 0 when readings never turn stale.
double stale_seconds();

} // namespace cli

#endif
