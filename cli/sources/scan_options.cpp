// SPDX-License-Identifier: MIT
#include "sources/scan_options.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace cli {

namespace {

// Declares the scan command's two options on a CLI11 command and refuses bad values while the
// command line is parsed. Each check returns an empty string to accept a value, or the text CLI11
// shows as the error. Options left out keep the defaults in scan_options.
const char scan_footer[] = R"(
Listens through bluetoothd (BlueZ) on the system bus: LE discovery with every
advertisement reported, on the adapter given or the first one bluetoothd knows.
Each advertisement of a device with a key is decoded and written like 'decode'
does; other companies' advertisements and devices without a key are counted and
skipped (--verbose lists them). Time, address and RSSI come from the scan.

Needs bluetoothd running and a user the system bus lets talk to it. On Debian
12 and Raspberry Pi OS, BlueZ's D-Bus policy (/etc/dbus-1/system.d/bluetooth.conf)
lets every local user; where a distribution's does not, run it as root or as
a user in group bluetooth.

Stops on Ctrl-C, SIGTERM or after --duration: discovery is stopped, output
flushed. If bluetoothd or the adapter goes away, the scan says so on standard
error, waits, and starts discovery again when it is back.

Examples:
  ostrelble scan --keys ~/.config/ostrelble/keys
  ostrelble scan --adapter hci1 --duration 60 --json --keys keys > readings.jsonl

Exit status: 0 when stopped (even with skipped advertisements, and messages
from bluetoothd that made no sense: said and counted), 1 when an advertisement
of a device with a key failed to decode, 2 on usage errors and when the scan
cannot start (no system bus, no bluetoothd, no adapter, powered off, permission).)";

// Accepts ASCII letters, digits and underscores, the characters a D-Bus object path element may
// hold: hci0 passes, hci-0 does not. Empty is refused, so the default is had by leaving the option
// out.
bool valid_adapter_name(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
            return false;
    return true;
}

} // namespace

const char scan_command_help[] = "Decode advertisements received live through BlueZ (Linux)";

// CLI11 keeps references to the fields of o and writes them when it parses, so o must live until
// then.
void add_scan_options(CLI::App &cmd, scan_options &o)
{
    cmd.footer(scan_footer);
    cmd.add_option("--adapter", o.adapter, "Bluetooth adapter to scan with (default: the first one)")
        ->type_name("NAME")
        ->check([](const std::string &v) {
            return valid_adapter_name(v) ? std::string() : std::string("expected an adapter name such as hci0");
        });
    cmd.add_option("--duration", o.duration_s, "Stop after this many seconds (default: until stopped)")
        ->type_name("SECONDS")
        ->check([](const std::string &v) {
            double     seconds = 0;
            const bool number  = CLI::detail::lexical_cast(v, seconds);
            // Zero is refused although the field's default of 0 means no limit. The comparison
            // with 0 also rejects NaN, and the upper bound keeps the later conversion to
            // microseconds below 1e15, well inside 64 bits.
            return number && seconds > 0 && std::isfinite(seconds) && seconds < 1e9
                       ? std::string()
                       : std::string("expected a number of seconds above 0");
        });
}

} // namespace cli
