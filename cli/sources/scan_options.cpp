// SPDX-License-Identifier: MIT
#include "sources/scan_options.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace cli {

namespace {

// Registers the scan command's options on a CLI::App and refuses bad values while the command line
// is parsed. add_scan_options binds the options to a caller-owned scan_options and attaches two
// kinds of check. Per-value checks look at the text of one argument and return an empty string to
// accept it or the error message to refuse it. check_adapters compares the adapter names with each
// other, so it runs from the parse-complete callback, once the whole list is there.
const char scan_footer[] = R"(
Listens through bluetoothd (BlueZ) on the system bus: LE discovery with every
advertisement reported, on the adapters given (--adapter hci0 --adapter hci1),
on every one bluetoothd knows and any that appears later (--adapter all), or
on the first one. Each reading says which adapter heard it; one advertisement
heard by two adapters is one reading per adapter (--changes lets only the first
of such twins through: they carry the same data).

--passive asks bluetoothd for an advertisement monitor instead of discovery:
the adapter listens without sending scan requests, and only ostrel
advertisements are reported. bluetoothd offers it only when started with
--experimental; without it the scan says so and does not start.

--watchdog: when an adapter hears no advertisement at all (of any company) for
that long, discovery is started again; when it still hears nothing after as
long again, the adapter is switched off and on through bluetoothd. Each step is
said and counted (the summary, the MQTT stats topic, /metrics).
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
  ostrelble scan --adapter all --passive --keys keys --mqtt mqtt://localhost

Exit status: 0 when stopped (even with skipped advertisements, and messages
from bluetoothd that made no sense: said and counted), 1 when an advertisement
of a device with a key failed to decode, 2 on usage errors and when the scan
cannot start (no system bus, no bluetoothd, no adapter, powered off, permission,
--passive without bluetoothd's experimental interfaces).)";

// "all" stands alone: with names beside it, one of them is a mistake.
void check_adapters(const std::vector<std::string> &names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "all" && names.size() > 1)
            throw CLI::ValidationError("--adapter", "all takes every adapter: give it alone");
        // Compares each name only with those before it, so every pair is seen once: hci0, hci1,
        // hci0 throws at i = 2, j = 0. An empty list passes and leaves the default, the first
        // adapter.
        for (size_t j = 0; j < i; ++j)
            if (names[j] == names[i])
                throw CLI::ValidationError("--adapter", names[i] + " is given twice");
    }
}

// True only for a number above 0 and below 1e9; NaN fails the first comparison. The upper bound
// keeps a value small enough to count in microseconds: 1e9 s is 1e15 us, well inside a uint64_t.
bool positive_seconds(const std::string &v, double &seconds)
{
    const bool number = CLI::detail::lexical_cast(v, seconds);
    return number && seconds > 0 && std::isfinite(seconds) && seconds < 1e9;
}

} // namespace

// Accepts ASCII letters, digits and underscore, the characters D-Bus allows in one element of an
// object path, so a slash, dot or hyphen is refused. The word all passes as an ordinary name.
bool valid_adapter_name(const std::string &name)
{
    // The loop below would accept an empty name, having no character to refuse.
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
            return false;
    return true;
}

const char scan_command_help[] = "Decode advertisements received live through BlueZ (Linux)";

// The parsed number is thrown away here: CLI11 converts the text again when it fills duration_s. 0
// is refused, since running without a limit is asked for by leaving the option out.
std::string duration_error(const std::string &value)
{
    double seconds = 0;
    return positive_seconds(value, seconds) ? std::string() : std::string("expected a number of seconds above 0");
}

// The callback keeps a reference to `o` and the options write into it, so `o` must outlive the
// parsing of `cmd`.
void add_scan_options(CLI::App &cmd, scan_options &o)
{
    cmd.footer(scan_footer);
    // Without allow_extra_args(false), a vector option would also swallow the plain arguments
    // after it; each --adapter takes exactly one name.
    cmd.add_option("--adapter", o.adapters,
                   "Bluetooth adapter to scan with, or all (also those that appear later); default: the first "
                   "one. Repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->check([](const std::string &v) {
            return valid_adapter_name(v) ? std::string() : std::string("expected an adapter name such as hci0, or all");
        });
    cmd.parse_complete_callback([&o] { check_adapters(o.adapters); });
    cmd.add_option("--duration", o.duration_s, "Stop after this many seconds (default: until stopped)")
        ->type_name("SECONDS")
        ->check(duration_error);
    cmd.add_flag("--passive", o.passive,
                 "Listen without scan requests, through bluetoothd's advertisement monitor (needs bluetoothd "
                 "--experimental)");
    cmd.add_option("--watchdog", o.watchdog_s,
                   "Restart discovery when an adapter hears nothing for this long, then power-cycle it; 0 off "
                   "(default: 120)")
        ->type_name("SECONDS")
        ->check([](const std::string &v) {
            double seconds = 0;
            // Off is matched as the exact text "0"; "0.0" goes on to positive_seconds and is
            // refused there, and 0.5 fails the minimum of 1.
            return v == "0" || (positive_seconds(v, seconds) && seconds >= 1)
                       ? std::string()
                       : std::string("expected a number of seconds, at least 1, or 0 for off");
        });
}

} // namespace cli
