// SPDX-License-Identifier: MIT
// --passive: an advertisement monitor (org.bluez.AdvertisementMonitor1) of
// type or_patterns that matches the ostrel company's manufacturer data,
// exported on the scan's bus connection under an object manager, and
// registered with each adapter's AdvertisementMonitorManager1. bluetoothd
// then lets the controller listen without scan requests and reports what
// matches as Device1 properties, as discovery does.
#ifndef OSTRELBLE_CLI_BLUEZ_MONITOR_H
#define OSTRELBLE_CLI_BLUEZ_MONITOR_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sources/scan/dbus_handles.h"

namespace cli {

inline constexpr char bluez_monitor_manager_iface[] = "org.bluez.AdvertisementMonitorManager1";

class bluez_monitor {
public:
    // `problem` is told what went wrong with a registration (adapter name,
    // text); `notice` what bluetoothd did with the monitor.
    bluez_monitor(sd_bus *bus, uint16_t company, std::function<void(const std::string &)> problem,
                  std::function<void(const std::string &)> notice);
    ~bluez_monitor();
    bluez_monitor(const bluez_monitor &)            = delete;
    bluez_monitor &operator=(const bluez_monitor &) = delete;

    // Exports the monitor; throws source_error when sd-bus will not.
    void export_objects();
    // RegisterMonitor on the adapter, answered later (bluetoothd reads the
    // monitor from us before it answers, so the call must not block).
    void register_on(const std::string &adapter, const std::string &adapter_path);
    // UnregisterMonitor, waited for at most `timeout_us`; false on failure.
    bool unregister_on(const std::string &adapter, const std::string &adapter_path, uint64_t timeout_us,
                       std::string &error);
    // The adapter went away: what was registered on it went with it.
    void forget(const std::string &adapter) { pending_.erase(adapter); }

    // The manufacturer data the monitor matches: AD type 0xff, the company
    // identifier's bytes in their order on the air.
    const std::vector<uint8_t> &pattern() const { return pattern_; }

private:
    struct pending_call {
        bluez_monitor *owner = nullptr;
        std::string    adapter;
        slot_ptr       slot;
    };
    static int on_registered(sd_bus_message *m, void *userdata, sd_bus_error *);
    static int on_method(sd_bus_message *m, void *userdata, sd_bus_error *);
    static int get_type(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
                        sd_bus_error *);
    static int get_patterns(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *userdata,
                            sd_bus_error *);

    sd_bus                                              *bus_;
    std::vector<uint8_t>                                 pattern_;
    std::function<void(const std::string &)>             problem_;
    std::function<void(const std::string &)>             notice_;
    std::vector<slot_ptr>                                objects_;
    std::map<std::string, std::unique_ptr<pending_call>> pending_; // by adapter
    bool                                                 said_released_ = false;
};

} // namespace cli

#endif
