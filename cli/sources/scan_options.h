// SPDX-License-Identifier: MIT
// The scan command's options and help, declared once: the live source and
// the stand-in of a build without sd-bus offer exactly the same ones.
#ifndef OSTRELBLE_CLI_SCAN_OPTIONS_H
#define OSTRELBLE_CLI_SCAN_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

namespace cli {

struct scan_options {
    std::string adapter;        // "hci0", or empty for the first one
    double      duration_s = 0; // 0: until stopped
};

extern const char scan_command_help[];

// --adapter and --duration, checked, and the command's footer.
void add_scan_options(CLI::App &command, scan_options &o);

} // namespace cli

#endif
