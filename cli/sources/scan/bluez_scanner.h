// SPDX-License-Identifier: MIT
// Discovery through bluetoothd on the system bus: picks the adapter, sets the
// discovery filter (LE, every advertisement), starts discovery, follows
// Device1's ManufacturerData and RSSI, and rides out bluetoothd or the
// adapter going away by waiting and starting discovery again.
#ifndef OSTRELBLE_CLI_BLUEZ_SCANNER_H
#define OSTRELBLE_CLI_BLUEZ_SCANNER_H

#include <stdint.h>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/advertisement.h"
#include "sources/scan/bluez_properties.h"
#include "sources/scan/dbus_handles.h"

namespace cli {

struct scan_device {
    std::optional<address> addr;
    address_type           type = address_type::unknown;
    std::optional<int>     rssi;             // a measurement only
    bool                   rssi_unavailable = false; // bluetoothd passed on HCI's 127 or worse
    // What bluetoothd held for a device it knew before we looked, not yet
    // reported: reported when the device is next heard without new data.
    std::vector<manufacturer_entry> unconfirmed;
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
    };

    // `adapter`: "hci0", or empty for the first one bluetoothd knows.
    bluez_scanner(sd_event *loop, std::string adapter, events &ev);
    ~bluez_scanner();
    bluez_scanner(const bluez_scanner &)            = delete;
    bluez_scanner &operator=(const bluez_scanner &) = delete;

    // Connects and starts discovery; throws source_error (exit 2) when
    // there is no bus, no bluetoothd, no adapter, no permission or no power.
    void start();
    // Stops discovery if it runs; failures become a notice.
    void stop();

    const std::string &adapter_name() const { return adapter_; }
    // Set when a callback could not go on; the event loop was told to exit.
    std::exception_ptr failure() const { return failure_; }

private:
    enum class state { idle, discovering, waiting_for_bluez, waiting_for_adapter, waiting_for_power };

    static int on_interfaces_added(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_interfaces_removed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_properties_changed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_name_owner_changed(sd_bus_message *m, void *self, sd_bus_error *);
    static int on_disconnected(sd_bus_message *m, void *self, sd_bus_error *);
    // Runs a handler; a failure is kept and ends the event loop.
    template <typename Fn> int guarded(Fn fn);

    void connect();
    void add_match(const char *rule, sd_bus_message_handler_t fn);
    bool from_bluez(sd_bus_message *m) const;
    // Reads GetManagedObjects; true when the adapter is there. Picks the
    // first adapter when none was named; at start a missing one is fatal.
    bool load_objects(bool at_start);
    // SetDiscoveryFilter + StartDiscovery. At start every failure is fatal;
    // on resume a powered-off adapter is waited for.
    void start_discovery(bool at_start);
    void resume();
    bool is_our_device(const char *path) const;
    // New Device1 properties: remembered, and each ManufacturerData entry
    // reported as an advertisement.
    void device_update(const char *path, sd_bus_message *m);
    void fetch_device(const std::string &path, scan_device &dev);
    [[noreturn]] void fail_call(const char *what, const bus_error_holder &err, int r) const;
    // One event, one line: bluetoothd powers its adapters off and removes
    // them before it leaves the bus, and a controller that goes is first
    // powered off. Such a notice waits a moment; a larger event that follows
    // replaces it, a resumption says it first.
    void hold_notice(std::string text);
    void say_held_notice();
    void drop_held_notice();
    static int on_notice_due(sd_event_source *, uint64_t, void *self);

    sd_event                          *loop_;
    std::string                        adapter_;
    std::string                        adapter_path_;
    events                            &events_;
    bus_ptr                            bus_;
    std::vector<slot_ptr>              slots_;
    std::string                        owner_; // bluetoothd's unique name
    state                              state_ = state::idle;
    std::map<std::string, scan_device> devices_;
    std::string                        held_notice_;
    event_source_ptr                   notice_timer_;
    std::exception_ptr                 failure_;
};

} // namespace cli

#endif
