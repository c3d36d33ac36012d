// SPDX-License-Identifier: MIT
// What the scanner does on one adapter: start and stop discovery (or the
// advertisement monitor of --passive), follow its power, and the watchdog's
// steps when it hears nothing.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "core/source.h"
#include "sources/scan/bluez_calls.h"
#include "sources/scan/bluez_monitor.h"
#include "sources/scan/bluez_scanner.h"

namespace cli {

namespace {

// How often the watchdog looks: a quarter of its period, at most a second.
uint64_t watchdog_look_us(double period_s)
{
    // A period of 2 s gives a look every 500000 microseconds; from 4 s upwards it is the full
    // second.
    return std::min<uint64_t>(1000 * 1000, static_cast<uint64_t>(std::llround(period_s * 1e6 / 4)));
}

// %g leaves out needless zeros, so 30.0 reads "30" and 2.5 stays "2.5".
std::string seconds_text(double s)
{
    char text[32];
    snprintf(text, sizeof text, "%g", s);
    return text;
}

} // namespace

// Every path throws, so callers need no handling after it. `what` must read on from "cannot", as
// in "start discovery on adapter ..."; the errors a user can put right are tried before the
// general text.
void bluez_scanner::fail_call(const std::string &adapter, const char *what, const bus_error_holder &err, int r) const
{
    if (err.has_name(SD_BUS_ERROR_ACCESS_DENIED))
        throw source_error(std::string("permission denied: the system bus does not let this user ") + what +
                           " (" SD_BUS_ERROR_ACCESS_DENIED "); " + permission_hint);
    if (bluez_missing(err))
        throw source_error("bluetoothd is not running: no org.bluez on the system bus (" +
                           std::string(err.get()->name) + "); start it, e.g. sudo systemctl start bluetooth");
    if (err.has_name("org.bluez.Error.NotReady"))
        throw source_error("adapter " + adapter +
                           " is powered off (org.bluez.Error.NotReady); switch it on, "
                           "e.g. bluetoothctl power on");
    if (err.has_name(SD_BUS_ERROR_NO_REPLY) || r == -ETIMEDOUT)
        throw source_error(std::string("bluetoothd did not answer: ") + what);
    throw source_error(std::string("cannot ") + what + ": " + call_error_text(err, r));
}

void bluez_scanner::start_discovery(adapter_slot &a, bool at_start)
{
    if (settings_.passive)
        start_passive(a, at_start);
    else
        start_active(a, at_start);
    // A start may return without an error and leave the adapter waiting for its object or for
    // power. The watchdog's clock is started only when discovery really began, so waiting is not
    // taken for silence.
    if (a.st == state::discovering) {
        a.watchdog.set_period(static_cast<uint64_t>(std::llround(settings_.watchdog_s * 1e6)));
        a.watchdog.started(monotonic_us());
    }
}

void bluez_scanner::start_active(adapter_slot &a, bool at_start)
{
    // On resume, what a restarting bluetoothd or a slow adapter answers is
    // waited out; at start, and for anything else, the scan ends.
    const auto failed = [&](const bus_error_holder &err, int r, const std::string &what) {
        // Each branch that returns has set a waiting state first. With at_start none of them
        // applies, and fail_call throws.
        if (!at_start && bluez_missing(err)) {
            bluez_gone_ = true; // NameOwnerChanged tells when it is back
            a.st        = state::waiting_for_adapter;
            return;
        }
        // bluetoothd answers, but the adapter's object or its interface is not on the bus.
        if (!at_start && (err.has_name(SD_BUS_ERROR_UNKNOWN_OBJECT) || err.has_name(SD_BUS_ERROR_UNKNOWN_METHOD))) {
            a.st = state::waiting_for_adapter;
            events_.notice("waiting for adapter " + a.name);
            return;
        }
        if (!at_start && err.has_name("org.bluez.Error.NotReady")) {
            a.st = state::waiting_for_power;
            events_.notice("adapter " + a.name + " is not ready (powered off?); waiting for it to be powered on");
            return;
        }
        fail_call(a.name, what.c_str(), err, r);
    };
    {
        // The block frees the filter's error and messages before the next call uses holders of the
        // same names.
        bus_error_holder err;
        sd_bus_message  *call = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &call, bluez_service, a.path.c_str(), bluez_adapter_iface,
                                               "SetDiscoveryFilter");
        message_ptr owned(call);
        // Two dictionary entries, each a key, a type and a value. Transport "le" leaves classic
        // Bluetooth out of the discovery; DuplicateData asks to hear repeated advertisements as
        // well.
        if (r >= 0)
            r = sd_bus_message_append(call, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1);
        if (r < 0)
            throw source_error(std::string("cannot build the discovery filter: ") + strerror(-r));
        sd_bus_message *reply = nullptr;
        // A timeout of 0 means the default of sd-bus, unlike the stop and power calls, which set
        // their own.
        r                     = sd_bus_call(bus_.get(), call, 0, err.get(), &reply);
        message_ptr owned_reply(reply);
        if (r < 0)
            return failed(err, r, "set the discovery filter of adapter " + a.name);
    }
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    int         r = sd_bus_call_method(bus_.get(), bluez_service, a.path.c_str(), bluez_adapter_iface, "StartDiscovery",
                                       err.get(), &reply, "");
    message_ptr owned(reply);
    // InProgress counts as started, because a discovery is already under way on the adapter.
    if (r < 0 && !err.has_name("org.bluez.Error.InProgress"))
        return failed(err, r, "start discovery on adapter " + a.name);
    a.st = state::discovering;
}

void bluez_scanner::start_passive(adapter_slot &a, bool at_start)
{
    if (!a.monitor) {
        const std::string text = "adapter " + a.name + " offers no passive scanning (no " +
                                 bluez_monitor_manager_iface +
                                 " on the bus): start bluetoothd with --experimental, or scan without --passive";
        if (at_start)
            throw source_error(text);
        // Its manager may follow the adapter; if it never does, said once.
        a.st = state::waiting_for_adapter;
        // Only the advice after the colon of `text` is reused ("start bluetoothd with
        // --experimental, ..."); the 2 skips the colon and the space.
        events_.notice("waiting for adapter " + a.name + "'s advertisement monitor; " +
                       text.substr(text.find(':') + 2));
        return;
    }
    // bluetoothd takes a monitor whether the adapter is on or not, and uses
    // it while the adapter is on: powered off is waited for, as discovery is.
    monitor_->register_on(a.name, a.path);
    a.st = state::discovering;
}

// Leaves a.st alone, so the caller decides what state follows. A failure is at most a notice,
// never an exception, and `quiet` drops even that where discovery is to be started again anyway.
void bluez_scanner::stop_discovery(adapter_slot &a, bool quiet)
{
    std::string error;
    bool        ok = true;
    if (settings_.passive) {
        ok = monitor_->unregister_on(a.name, a.path, stop_timeout_us, error);
    } else {
        bus_error_holder err;
        sd_bus_message  *call = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &call, bluez_service, a.path.c_str(), bluez_adapter_iface,
                                               "StopDiscovery");
        message_ptr     owned(call);
        sd_bus_message *reply = nullptr;
        // If the message could not be built, r is already negative: nothing is sent and the error
        // text comes from r.
        if (r >= 0)
            r = sd_bus_call(bus_.get(), call, stop_timeout_us, err.get(), &reply);
        message_ptr owned_reply(reply);
        ok = r >= 0;
        // An error name is there only if the bus gave one; otherwise the errno text has to do.
        if (!ok)
            error = err.is_set() ? std::string(err.get()->name) : std::string(strerror(-r));
    }
    if (!ok && !quiet)
        events_.notice("could not stop " + std::string(settings_.passive ? "the advertisement monitor" : "discovery") +
                       " on adapter " + a.name + ": " + error);
}

void bluez_scanner::resumed(adapter_slot &a)
{
    start_discovery(a, false);
    // start_discovery may have put the adapter back into a waiting state, and then nothing has
    // resumed. The held notice goes first, so that a power-off is told before the resumption that
    // follows it.
    if (a.st == state::discovering) {
        say_held_notice(a);
        events_.notice(std::string(settings_.passive ? "passive scanning" : "discovery") + " resumed on adapter " +
                       a.name);
    }
}

// Acts only on a change that fits the state, so repeated signals do nothing. During power_cycle
// the state is already waiting_for_power: the "off" signal falls through both branches and the
// "on" signal resumes discovery.
void bluez_scanner::adapter_power(adapter_slot &a, bool powered)
{
    if (!powered && a.st == state::discovering) {
        a.st = state::waiting_for_power;
        hold_notice(a, "adapter " + a.name + " was powered off; waiting for it to be powered on");
    } else if (powered && a.st == state::waiting_for_power) {
        // Power is back, whoever switched it on, so on_watchdog must not try again.
        a.switched_off = false;
        if (settings_.passive)
            stop_discovery(a, true); // registered again below
        resumed(a);
    }
}

void bluez_scanner::start_watchdog()
{
    // Without a timer on_watchdog never runs, so zero or less turns the whole watchdog off.
    if (settings_.watchdog_s <= 0)
        return;
    sd_event_source *s = nullptr;
    // The timer fires once and on_watchdog sets it anew. It carries `this`, so it must not outlive
    // the scanner; watchdog_timer_ holds it.
    const int r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, watchdog_look_us(settings_.watchdog_s), 0,
                                             on_watchdog, this);
    if (r < 0)
        throw source_error(std::string("cannot set up the watchdog's timer: ") + strerror(-r));
    watchdog_timer_.reset(s);
}

// sd-event is a C library, so no exception may pass through it: all that can throw stays inside
// guarded. The return value is 0 because a negative one would make sd-event disable the timer.
int bluez_scanner::on_watchdog(sd_event_source *timer, uint64_t, void *self)
{
    auto *s = static_cast<bluez_scanner *>(self);
    s->guarded([&] {
        // With the scan not running or bluetoothd gone no adapter is touched, but the timer is
        // still set again below, so looking goes on once they are back.
        if (s->running_ && !s->bluez_gone_) {
            const uint64_t now = monotonic_us();
            for (auto &entry : s->adapters_) {
                // Of the adapters without power, only those switched off by power_cycle are
                // switched on again; one that somebody else turned off is left to wait for its
                // signal.
                if (entry.second.st == state::discovering)
                    s->watch(entry.second, now);
                else if (entry.second.st == state::waiting_for_power && entry.second.switched_off &&
                         now >= entry.second.power_retry_at)
                    s->power_on_again(entry.second, now);
            }
        }
        // The next look is counted from now, after the bus calls above, so slow answers delay the
        // looks and do not pile them up.
        int r = sd_event_source_set_time_relative(timer, watchdog_look_us(s->settings_.watchdog_s));
        if (r >= 0)
            r = sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
        if (r < 0)
            throw source_error(std::string("cannot set the watchdog's timer: ") + strerror(-r));
    });
    return 0;
}

// Carries out the step the adapter's scan_watchdog says is due. Each is harsher than the last:
// restart discovery, switch the power off and on, then settle for a restart each period.
void bluez_scanner::watch(adapter_slot &a, uint64_t now)
{
    const std::string period = seconds_text(settings_.watchdog_s);
    switch (a.watchdog.due(now)) {
    case scan_watchdog::step::none: return;
    case scan_watchdog::step::restart_discovery:
        events_.notice("watchdog: adapter " + a.name + " heard nothing for " + period + " s; starting " +
                       (settings_.passive ? "the advertisement monitor" : "discovery") + " again");
        events_.watchdog_step("discovery restarts");
        // Quiet, since an adapter that hears nothing may well fail to stop, and the restart is
        // tried regardless.
        stop_discovery(a, true);
        resumed(a);
        return;
    case scan_watchdog::step::power_cycle:
        events_.notice("watchdog: adapter " + a.name + " heard nothing for another " + period +
                       " s; switching it off and on");
        events_.watchdog_step("power cycles");
        power_cycle(a);
        return;
    // Only the notice is given at this look; the restarts it promises come as restart_again.
    case scan_watchdog::step::give_up:
        events_.notice("watchdog: adapter " + a.name + " hears nothing even after a power cycle; starting " +
                       (settings_.passive ? "the advertisement monitor" : "discovery") + " again every " + period +
                       " s until it does");
        return;
    case scan_watchdog::step::restart_again: // said once, with give_up
        events_.watchdog_step("discovery restarts");
        stop_discovery(a, true);
        // Calls start_discovery directly, not resumed, which would report a resumption every
        // period.
        start_discovery(a, false);
        return;
    }
}

// True means the Set call was answered without an error. Neither a.st nor switched_off is changed
// here; the callers keep those in step.
bool bluez_scanner::set_powered(adapter_slot &a, bool on, bool quiet)
{
    bus_error_holder err;
    sd_bus_message  *call = nullptr;
    int              r    = sd_bus_message_new_method_call(bus_.get(), &call, bluez_service, a.path.c_str(),
                                                           "org.freedesktop.DBus.Properties", "Set");
    message_ptr      owned(call);
    // Properties.Set takes the interface, the property and its value as a variant, here a boolean,
    // which sd-bus reads as an int.
    if (r >= 0)
        r = sd_bus_message_append(call, "ssv", bluez_adapter_iface, "Powered", "b", on ? 1 : 0);
    sd_bus_message *reply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus_.get(), call, power_timeout_us, err.get(), &reply);
    message_ptr owned_reply(reply);
    if (r < 0 && !quiet)
        events_.notice("watchdog: could not switch adapter " + a.name + (on ? " on: " : " off: ") +
                       call_error_text(err, r));
    return r >= 0;
}

void bluez_scanner::power_cycle(adapter_slot &a)
{
    // Waiting for power: the Powered signals this brings are ours, not news.
    a.st = state::waiting_for_power;
    // The monitor is withdrawn while the adapter still has power; adapter_power registers it again
    // when power returns.
    if (settings_.passive)
        stop_discovery(a, true);
    // The failure has been reported by set_powered, and resumed replaces the waiting state set
    // above. Without it the adapter would wait for a Powered signal that may never come.
    if (!set_powered(a, false, false)) {
        resumed(a); // still on: discovery again now
        return;
    }
    // Off by our hand: on again, now or (a stalled controller may refuse)
    // at each look of the watchdog until it is. Its Powered signal starts
    // discovery again (the signals of the switch come after these answers).
    a.switched_off = true;
    // Set before this call and cleared only on success, so after a refusal on_watchdog finds the
    // flag and goes on with power_on_again.
    if (set_powered(a, true, false))
        a.switched_off = false;
}

// Success clears only the flag: the state stays waiting_for_power until the Powered signal reaches
// adapter_power. The call is quiet because power_cycle has already reported the first refusal.
// With a period of 30 s, the next try comes 30000000 microseconds after `now` at the earliest.
void bluez_scanner::power_on_again(adapter_slot &a, uint64_t now)
{
    if (set_powered(a, true, true))
        a.switched_off = false;
    else // once a period
        a.power_retry_at = now + static_cast<uint64_t>(std::llround(settings_.watchdog_s * 1e6));
}

} // namespace cli
