// SPDX-License-Identifier: MIT
// Discovery through bluetoothd on the system bus: picks the adapters, sets
// the discovery filter (LE, every advertisement) and starts discovery on each
// (or registers an advertisement monitor, --passive), follows Device1's
// ManufacturerData and RSSI, rides out bluetoothd or an adapter going away by
// waiting and starting again, takes adapters that appear later (all), and
// wakes an adapter that has gone silent (the watchdog).
#ifndef OSTRELBLE_CLI_BLUEZ_SCANNER_H
#define OSTRELBLE_CLI_BLUEZ_SCANNER_H

#include <stdint.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/advertisement.h"
#include "sources/scan/bluez_properties.h"
#include "sources/scan/dbus_handles.h"
#include "sources/scan/scan_watchdog.h"

namespace cli {

class bluez_monitor;

struct scan_device {
    std::optional<address> addr;
    address_type           type = address_type::unknown;
    std::optional<int>     rssi;                     // a measurement only
    bool                   rssi_unavailable = false; // bluetoothd passed on HCI's 127 or worse
    // What bluetoothd held for a device it knew before we looked, not yet
    // reported: reported when the device is next heard without new data.
    std::vector<manufacturer_entry> unconfirmed;
    std::string                     adapter; // the adapter whose object it is ("hci0")
};

class bluez_scanner {
public:
    class events {
    public:
        virtual ~events() = default;
        // One manufacturer data entry as BlueZ reported it.
        virtual void manufacturer_data(const scan_device &dev, const manufacturer_entry &entry) = 0;
        // A line for standard error: bluetoothd left, came back, ...
        virtual void notice(const std::string &text) = 0;
        // A message from bluetoothd that could not be used.
        virtual void bad_message(const std::string &text) = 0;
        // A step the watchdog took (a static string), to be counted.
        virtual void watchdog_step(const char *what) = 0;
    };

    struct settings {
        std::vector<std::string> adapters;           // names; empty: the first one
        bool                     all        = false; // every adapter, also those that appear later
        bool                     passive    = false;
        double                   watchdog_s = 0; // 0: off
    };

    bluez_scanner(sd_event *loop, settings s, events &ev);
    ~bluez_scanner();
    bluez_scanner(const bluez_scanner &)            = delete;
    bluez_scanner &operator=(const bluez_scanner &) = delete;

    // Connects and starts discovery; throws source_error (exit 2) when
    // there is no bus, no bluetoothd, no adapter, no permission, no power,
    // or no advertisement monitor for --passive.
    void start();
    // Stops discovery where it runs; failures become a notice.
    void stop();

    // "hci0", "hci0, hci1", or "all (now hci0)": for the line at start.
    std::string adapter_names() const;
    // Set when a callback could not go on; the event loop was told to exit.
    std::exception_ptr failure() const { return failure_; }

private:
    // idle: there, not yet started.
    enum class state { idle, discovering, waiting_for_adapter, waiting_for_power };
    struct adapter_slot {
        std::string   name;
        std::string   path;
        state         st             = state::waiting_for_adapter;
        bool          monitor        = false; // bluetoothd offers AdvertisementMonitorManager1 on it
        bool          switched_off   = false; // by the watchdog, and not yet on again
        uint64_t      power_retry_at = 0;     // when the watchdog next tries to switch it on
        scan_watchdog watchdog;
    };

    static int on_interfaces_added(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_interfaces_removed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_properties_changed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_name_owner_changed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_disconnected(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_watchdog(sd_event_source *s, uint64_t usec, void *self);
    // Runs a handler; a failure is kept and ends the event loop.
    template <typename Fn> int guarded(Fn fn);

    void connect();
    void add_match(const char *rule, sd_bus_message_handler_t fn);
    bool from_bluez(sd_bus_message *m) const;
    // Learns who answers for org.bluez; false when nobody does (on resume).
    bool learn_owner(bool at_start);
    // Reads GetManagedObjects: the adapters there, and the devices of ours
    // that bluetoothd already knows. At start, a named adapter that is
    // missing is fatal. False when bluetoothd went away again.
    bool load_objects(bool at_start);
    // The adapters to scan with, from those bluetoothd has (sorted).
    void          choose_adapters(const std::vector<std::string> &present, bool at_start);
    adapter_slot *slot_of_adapter(const std::string &path);
    adapter_slot *slot_of_device(const char *path);
    // Discovery (or the monitor) on one adapter. At start every failure is
    // fatal; on resume a powered-off or missing adapter is waited for.
    void start_discovery(adapter_slot &a, bool at_start);
    void start_active(adapter_slot &a, bool at_start);
    void start_passive(adapter_slot &a, bool at_start);
    void stop_discovery(adapter_slot &a, bool quiet);
    // After start_discovery on resume: says so when it runs.
    void resumed(adapter_slot &a);
    void resume();
    // An Adapter1 or its monitor manager appeared: an adapter back, or a
    // new one for all.
    void adapter_appeared(const std::string &path, bool adapter, bool monitor);
    void adapter_gone(const std::string &path);
    void adapter_power(adapter_slot &a, bool powered);
    // The watchdog's steps.
    void start_watchdog();
    void watch(adapter_slot &a, uint64_t now);
    void power_cycle(adapter_slot &a);
    // Adapter1.Powered through bluetoothd; false (said unless quiet) when refused.
    bool set_powered(adapter_slot &a, bool on, bool quiet);
    void power_on_again(adapter_slot &a, uint64_t now);
    // New Device1 properties: remembered, and each ManufacturerData entry
    // reported as an advertisement.
    void device_update(adapter_slot &a, const char *path, sd_bus_message *m);
    void fetch_device(const std::string &path, scan_device &dev);
    // One event, one line: bluetoothd powers its adapters off and removes
    // them before it leaves the bus, and a controller that goes is first
    // powered off. Such a notice waits a moment; a larger event that follows
    // replaces it, a resumption says it first. One held per adapter.
    void              hold_notice(const adapter_slot &a, std::string text);
    void              say_held_notice(const adapter_slot &a);
    bool              drop_held_notice(const adapter_slot &a); // true when one was held
    static int        on_notice_due(sd_event_source *, uint64_t, void *self);
    [[noreturn]] void fail_call(const std::string &adapter, const char *what, const bus_error_holder &err, int r) const;

    sd_event                           *loop_;
    settings                            settings_;
    events                             &events_;
    bus_ptr                             bus_;
    std::vector<slot_ptr>               slots_;
    std::unique_ptr<bluez_monitor>      monitor_;
    event_source_ptr                    watchdog_timer_;
    std::string                         owner_;                // bluetoothd's unique name
    bool                                running_      = false; // between start() and stop()
    bool                                bluez_gone_   = false; // waiting for bluetoothd to come back
    bool                                said_waiting_ = false; // all: "waiting for an adapter" said
    std::map<std::string, adapter_slot> adapters_;             // by name
    std::map<std::string, scan_device>  devices_;              // by object path
    std::map<std::string, std::string>  held_;                 // notices held back, by adapter
    event_source_ptr                    notice_timer_;
    std::exception_ptr                  failure_;
};

// In the header: both of the scanner's files run their callbacks through it.
template <typename Fn> inline int bluez_scanner::guarded(Fn fn)
{
    if (failure_)
        return 0;
    try {
        fn();
    } catch (const bad_message &e) {
        try {
            events_.bad_message(e.what());
        } catch (...) {
            failure_ = std::current_exception();
            sd_event_exit(loop_, 1);
        }
    } catch (...) {
        failure_ = std::current_exception();
        sd_event_exit(loop_, 1);
    }
    return 0;
}

} // namespace cli

#endif
