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

#include "core/messages.h"
#include "core/reading_time.h"
#include "core/registry.h"
#include "sources/scan/bluez_scanner.h"
#include "sources/scan_options.h"
#include "sources/sources.h"

namespace cli {

namespace {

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
    ~blocked_signals() { release(); }
    blocked_signals(const blocked_signals &)            = delete;
    blocked_signals &operator=(const blocked_signals &) = delete;

    // The previous mask back, now: after the first signal, a second one
    // ends the run at once, whatever stopping waits for (a bluetoothd that
    // does not answer).
    void release()
    {
        if (!released_)
            sigprocmask(SIG_SETMASK, &old_, nullptr);
        released_ = true;
    }

private:
    sigset_t old_;
    bool     released_ = false;
};

class scan_source : public source, private bluez_scanner::events {
public:
    explicit scan_source(const scan_options &o) : duration_s_(o.duration_s)
    {
        settings_.all        = o.all_adapters();
        settings_.adapters   = settings_.all ? std::vector<std::string>() : o.adapters;
        settings_.passive    = o.passive;
        settings_.watchdog_s = o.watchdog_s;
        several_             = settings_.all || o.adapters.size() > 1;
    }

    void run(advertisement_handler &h) override
    {
        handler_ = &h;
        blocked_signals blocked;
        blocked_       = &blocked;
        sd_event *loop = nullptr;
        int       r    = sd_event_new(&loop);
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
                                             static_cast<uint64_t>(std::llround(duration_s_ * 1e6)), 0, on_timer, this),
                  "the --duration timer");
            timer.reset(s);
        }

        bluez_scanner scanner(loop, settings_, *this);
        scanner_ = &scanner;
        scanner.start();
        notice("scanning " + std::string(settings_.passive ? "passively " : "") + "on " + scanner.adapter_names() +
               "; stop with Ctrl-C");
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
    // sd-event returns a negative errno value rather than setting errno, so the sign is turned for
    // strerror.
    static void check(int r, const char *what)
    {
        if (r < 0)
            throw source_error(std::string("cannot set up ") + what + ": " + strerror(-r));
    }

    static int on_signal(sd_event_source *s, const struct signalfd_siginfo *, void *self)
    {
        static_cast<scan_source *>(self)->blocked_->release();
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
        ad.device           = dev.addr;
        ad.device_type      = dev.type;
        ad.rssi_dbm         = dev.rssi;
        ad.rssi_unavailable = dev.rssi_unavailable;
        ad.adapter          = dev.adapter;
        ad.several_adapters = several_;
        ad.time_us          = host_time_us();
        ad.where.unit       = "scan";
        ad.where.number     = ++count_;
        ad.expected         = false;
        handler_->advertisement(ad);
    }
    void notice(const std::string &text) override { say(text); }
    void watchdog_step(const char *what) override { handler_->source_step(what); }
    // bluetoothd's fault, not a device's: said and counted with the skips,
    // so exit 1 stays for our devices that fail to decode.
    void bad_message(const std::string &text) override
    {
        origin where;
        where.unit   = "scan";
        where.number = 0;
        say_about(where.describe(), text);
        handler_->skipped(where, "malformed messages from bluetoothd");
    }

    bluez_scanner::settings settings_;
    bool                    several_ = false;
    double                  duration_s_;
    advertisement_handler  *handler_ = nullptr;
    bluez_scanner          *scanner_ = nullptr;
    blocked_signals        *blocked_ = nullptr;
    uint64_t                count_   = 0;
    event_source_ptr        tick_;
    std::exception_ptr      failure_;
};

class scan_kind : public source_kind {
public:
    const char             *command() const override { return "scan"; }
    const char             *command_help() const override { return scan_command_help; }
    void                    add_options(CLI::App &cmd) override { add_scan_options(cmd, options_); }
    bool                    selected() const override { return false; }
    bool                    is_fallback() const override { return true; }
    bool                    live() const override { return true; }
    std::unique_ptr<source> make(const source_context &) override { return std::make_unique<scan_source>(options_); }

private:
    scan_options options_;
};

} // namespace

std::unique_ptr<source> make_scan_source(const std::string &adapter, double duration_s)
{
    scan_options o;
    if (!adapter.empty())
        o.adapters.push_back(adapter); // "all" too
    o.duration_s = duration_s;
    o.watchdog_s = 0; // a listing of who is heard, for seconds: nothing to wake
    return std::make_unique<scan_source>(o);
}

void register_scan_source(registry &r)
{
    r.add(std::make_unique<scan_kind>());
}

} // namespace cli
