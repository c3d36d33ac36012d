// SPDX-License-Identifier: MIT
// Reading BlueZ's property dictionaries out of D-Bus messages: the Device1
// and Adapter1 properties a scan needs, from InterfacesAdded,
// GetManagedObjects and PropertiesChanged alike. Properties of other types
// than BlueZ's are noted, not trusted.
#ifndef OSTRELBLE_CLI_BLUEZ_PROPERTIES_H
#define OSTRELBLE_CLI_BLUEZ_PROPERTIES_H

#include <stdint.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/advertisement.h"
#include "core/errors.h"

namespace cli {

inline constexpr char bluez_service[]       = "org.bluez";
inline constexpr char bluez_adapter_iface[] = "org.bluez.Adapter1";
inline constexpr char bluez_device_iface[]  = "org.bluez.Device1";

struct manufacturer_entry {
    uint16_t company = 0;
    bytes    data; // after the company identifier
};

struct device_properties {
    std::optional<std::string>      address;      // "AA:BB:CC:DD:EE:FF"
    std::optional<std::string>      address_type; // "public", "random"
    std::optional<int>              rssi;
    bool                            has_manufacturer_data = false;
    std::vector<manufacturer_entry> manufacturer_data;
    // Properties we read but found with another type: "ManufacturerData is aa{qv}".
    std::vector<std::string> wrong_types;
};

struct adapter_properties {
    std::optional<bool> powered;
};

// Each reads an a{sv} at the message's cursor; throw bad_message.
void read_device_properties(sd_bus_message *m, device_properties &out);
void read_adapter_properties(sd_bus_message *m, adapter_properties &out);

// Reads an a{sa{sv}} of interfaces at the cursor: `read` is called with each
// interface name and must consume its a{sv} and return true, or return false
// to have it skipped.
void read_interfaces(sd_bus_message *m, const std::function<bool(const char *iface)> &read);

// Throws bad_message naming `what` when an sd-bus read failed.
void check_read(int r, const char *what);

} // namespace cli

#endif
