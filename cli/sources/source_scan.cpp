// SPDX-License-Identifier: MIT
// `ostrelble scan`: advertisements received live through bluetoothd. The
// event loop waits on the bus, SIGINT/SIGTERM, the --duration timer and the
// pipeline's tick; after each batch of bus messages, and whenever the tick
// comes (quiet or not), the pipeline is told, so a pipe sees every reading at
// once and stale devices and due heartbeats go out on time.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>

#include "sources/scan/bluez_scanner.h"
#include "core/reading_time.h"
#include "core/messages.h"
#include "core/registry.h"
#include "sources/sources.h"

namespace cli {

namespace {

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

Exit status: 0 when stopped (even with skipped advertisements), 1 when an
advertisement of a device with a key failed to decode, 2 on usage errors and
when the scan cannot start (no bluetoothd, no adapter, powered off, permission).)";

// Blocks SIGINT and SIGTERM for the event loop's signalfd; restores the
// previous mask on the way out.
class blocked_signals {
public:
    blocked_signals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (sigprocmask(SIG_BLOCK, &set, &old_) != 0)
            throw source_error(std::string("cannot block signals: ") + strerror(errno));
    }
    ~blocked_signals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    blocked_signals(const blocked_signals &)            = delete;
    blocked_signals &operator=(const blocked_signals &) = delete;

private:
    sigset_t old_;
};

class scan_source : public source, private bluez_scanner::events {
public:
    scan_source(std::string adapter, double duration_s) : adapter_(std::move(adapter)), duration_s_(duration_s) {}

    void run(handler &h) override
    {
        handler_ = &h;
        blocked_signals blocked;
        sd_event       *loop = nullptr;
        int             r    = sd_event_new(&loop);
        if (r < 0)
            throw source_error(std::string("cannot make an event loop: ") + strerror(-r));
        event_ptr owned_loop(loop);
        check(sd_event_add_signal(loop, nullptr, SIGINT, on_signal, this), "SIGINT");
        check(sd_event_add_signal(loop, nullptr, SIGTERM, on_signal, this), "SIGTERM");
        event_source_ptr flush;
        {
            sd_event_source *s = nullptr;
            check(sd_event_add_post(loop, &s, on_post, this), "flushing");
            flush.reset(s);
        }
        {
            sd_event_source *s = nullptr;
            check(sd_event_add_time_relative(loop, &s, CLOCK_MONOTONIC, 1000 * 1000, 0, on_tick, this),
                  "the pipeline's timer");
            tick_.reset(s);
        }
        event_source_ptr timer;
        if (duration_s_ > 0) {
            sd_event_source *s = nullptr;
            check(sd_event_add_time_relative(loop, &s, CLOCK_MONOTONIC,
                                             static_cast<uint64_t>(std::llround(duration_s_ * 1e6)), 0, on_timer,
                                             this),
                  "the --duration timer");
            timer.reset(s);
        }

        bluez_scanner scanner(loop, adapter_, *this);
        scanner_ = &scanner;
        scanner.start();
        notice("scanning on adapter " + scanner.adapter_name() + "; stop with Ctrl-C");
        r = sd_event_loop(loop);
        if (failure_)
            std::rethrow_exception(failure_);
        if (scanner.failure())
            std::rethrow_exception(scanner.failure());
        if (r < 0)
            throw source_error(std::string("event loop: ") + strerror(-r));
        h.idle();
    }

private:
    static void check(int r, const char *what)
    {
        if (r < 0)
            throw source_error(std::string("cannot set up ") + what + ": " + strerror(-r));
    }

    static int on_signal(sd_event_source *s, const struct signalfd_siginfo *, void *self)
    {
        return static_cast<scan_source *>(self)->finish(sd_event_source_get_event(s));
    }
    static int on_timer(sd_event_source *s, uint64_t, void *self)
    {
        return static_cast<scan_source *>(self)->finish(sd_event_source_get_event(s));
    }
    // Discovery is stopped while the loop still runs: leaving it closes the bus.
    int finish(sd_event *loop)
    {
        try {
            scanner_->stop();
        } catch (...) {
            failure_ = std::current_exception();
        }
        return sd_event_exit(loop, 0);
    }
    static int on_post(sd_event_source *s, void *self)
    {
        static_cast<scan_source *>(self)->idle(sd_event_source_get_event(s));
        return 0;
    }
    static int on_tick(sd_event_source *s, uint64_t, void *self)
    {
        static_cast<scan_source *>(self)->idle(sd_event_source_get_event(s));
        return 0;
    }
    // Tells the pipeline, and sets the tick to when it next wants to hear.
    void idle(sd_event *loop)
    {
        if (failure_)
            return;
        try {
            const int wait_ms = handler_->idle();
            int       r       = sd_event_source_set_time_relative(tick_.get(), static_cast<uint64_t>(wait_ms) * 1000);
            if (r >= 0)
                r = sd_event_source_set_enabled(tick_.get(), SD_EVENT_ONESHOT);
            if (r < 0)
                throw source_error(std::string("cannot set the pipeline's timer: ") + strerror(-r));
        } catch (...) {
            failure_ = std::current_exception();
            sd_event_exit(loop, 1);
        }
    }

    void manufacturer_data(const scan_device &dev, const manufacturer_entry &entry) override
    {
        advertisement ad;
        ad.data.reserve(2 + entry.data.size());
        ad.data.push_back(static_cast<uint8_t>(entry.company & 0xFF));
        ad.data.push_back(static_cast<uint8_t>(entry.company >> 8));
        ad.data.insert(ad.data.end(), entry.data.begin(), entry.data.end());
        ad.device      = dev.addr;
        ad.device_type = dev.type;
        ad.rssi_dbm    = dev.rssi;
        ad.time_us     = host_time_us();
        ad.where.unit  = "scan";
        ad.where.number = ++count_;
        ad.expected    = false;
        handler_->advertisement(ad);
    }
    void notice(const std::string &text) override
    {
        say(text);
    }
    void bad_message(const std::string &text) override
    {
        origin where;
        where.unit   = "scan";
        where.number = 0;
        handler_->bad_input(where, text);
    }

    std::string        adapter_;
    double             duration_s_;
    handler           *handler_ = nullptr;
    bluez_scanner     *scanner_ = nullptr;
    uint64_t           count_   = 0;
    event_source_ptr   tick_;
    std::exception_ptr failure_;
};

bool valid_adapter_name(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
            return false;
    return true;
}

class scan_kind : public source_kind {
public:
    const char *command() const override { return "scan"; }
    const char *command_help() const override
    {
        return "Decode advertisements received live through BlueZ (Linux)";
    }
    void add_options(CLI::App &cmd) override
    {
        cmd.footer(scan_footer);
        cmd.add_option("--adapter", adapter_, "Bluetooth adapter to scan with (default: the first one)")
            ->type_name("NAME")
            ->check([](const std::string &v) {
                return valid_adapter_name(v) ? std::string() : std::string("expected an adapter name such as hci0");
            });
        cmd.add_option("--duration", duration_s_, "Stop after this many seconds (default: until stopped)")
            ->type_name("SECONDS")
            ->check([](const std::string &v) {
                double     seconds = 0;
                const bool number  = CLI::detail::lexical_cast(v, seconds);
                return number && seconds > 0 && std::isfinite(seconds) && seconds < 1e9
                           ? std::string()
                           : std::string("expected a number of seconds above 0");
            });
    }
    bool                    selected() const override { return false; }
    bool                    is_fallback() const override { return true; }
    bool                    live() const override { return true; }
    std::unique_ptr<source> make() override { return std::make_unique<scan_source>(adapter_, duration_s_); }

private:
    std::string adapter_;
    double      duration_s_ = 0;
};

} // namespace

std::unique_ptr<source> make_scan_source(const std::string &adapter, double duration_s)
{
    return std::make_unique<scan_source>(adapter, duration_s);
}

void register_scan_source(registry &r)
{
    r.add(std::make_unique<scan_kind>());
}

} // namespace cli
