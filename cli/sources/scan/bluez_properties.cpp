// SPDX-License-Identifier: MIT
#include "sources/scan/bluez_properties.h"

#include <string.h>

namespace cli {

// Turns D-Bus dictionaries into plain structs, walking the message with sd-bus's single read
// cursor. The results of the sd-bus reads pass through check_read, so a malformed message ends in
// bad_message and leaves the cursor where it was; such a message cannot be read on. A callback
// given a value must either consume it whole or return false with the cursor unmoved, so that the
// loop can skip it. A known device property of an unexpected type is no such failure: it is noted
// in wrong_types and the rest is still read.
void check_read(int r, const char *what)
{
    if (r < 0)
        throw bad_message(std::string("cannot read ") + what + ": " + strerror(-r));
}

namespace {

// Calls `fn(name, contents)` for each entry of an a{sv}; fn consumes the
// variant and returns true, or returns false and the variant is skipped.
template <typename Fn> void for_each_property(sd_bus_message *m, Fn fn)
{
    check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"), "a property dictionary");
    for (;;) {
        int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
        check_read(r, "a property");
        // Entering returns 0 at the end of the array, which is how an empty dictionary ends too.
        if (r == 0)
            break;
        const char *name = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name), "a property name");
        const std::string key      = name;
        const char       *contents = nullptr;
        // Peeking leaves the cursor before the variant and gives the signature inside it, such as
        // "n" for an RSSI.
        check_read(sd_bus_message_peek_type(m, nullptr, &contents), "a property value");
        const std::string type = contents != nullptr ? contents : "";
        if (!fn(key, type))
            check_read(sd_bus_message_skip(m, "v"), "a property value");
        check_read(sd_bus_message_exit_container(m), "a property");
    }
    check_read(sd_bus_message_exit_container(m), "a property dictionary");
}

// The caller has checked the type already; T must be what sd-bus writes for it, such as int for
// 'b'. A string result points into the message, so callers copy it at once.
template <typename T> T read_variant(sd_bus_message *m, char type, const char *what)
{
    const char signature[2] = {type, '\0'};
    T          value{};
    check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature), what);
    check_read(sd_bus_message_read_basic(m, type, &value), what);
    check_read(sd_bus_message_exit_container(m), what);
    return value;
}

// ManufacturerData: a{qv}, each value an ay.
void read_manufacturer_data(sd_bus_message *m, device_properties &out)
{
    check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{qv}"), "ManufacturerData");
    check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{qv}"), "ManufacturerData");
    for (;;) {
        int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "qv");
        check_read(r, "ManufacturerData");
        if (r == 0)
            break;
        manufacturer_entry entry;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT16, &entry.company), "a company identifier");
        const char *contents = nullptr;
        check_read(sd_bus_message_peek_type(m, nullptr, &contents), "ManufacturerData");
        if (contents != nullptr && strcmp(contents, "ay") == 0) {
            const void *data = nullptr;
            size_t      size = 0;
            check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "ay"), "ManufacturerData");
            check_read(sd_bus_message_read_array(m, SD_BUS_TYPE_BYTE, &data, &size), "ManufacturerData");
            check_read(sd_bus_message_exit_container(m), "ManufacturerData");
            const uint8_t *p = static_cast<const uint8_t *>(data);
            // Copied, since read_array hands out a pointer into the message. An empty array gives
            // an entry with no data, which is kept.
            entry.data.assign(p, p + size);
            out.manufacturer_data.push_back(std::move(entry));
        } else {
            // One odd value costs only itself: it is noted and skipped, and the other companies'
            // entries are still read.
            out.wrong_types.push_back(std::string("ManufacturerData value is ") + (contents ? contents : "?") +
                                      ", not ay");
            check_read(sd_bus_message_skip(m, "v"), "ManufacturerData");
        }
        check_read(sd_bus_message_exit_container(m), "ManufacturerData");
    }
    // Two exits for two containers: first the array, then the variant around it.
    check_read(sd_bus_message_exit_container(m), "ManufacturerData");
    check_read(sd_bus_message_exit_container(m), "ManufacturerData");
}

// Returns false so that a reader can note the mismatch and have the value skipped in one return
// statement.
bool wrong_type(std::vector<std::string> &notes, const std::string &name, const std::string &type, const char *expected)
{
    notes.push_back(name + " is " + type + ", not " + expected);
    return false;
}

} // namespace

// Sets what the dictionary contains and leaves the rest unset, because PropertiesChanged carries
// just the changed properties. The comma expressions read the value, then yield true for
// "consumed".
void read_device_properties(sd_bus_message *m, device_properties &out)
{
    for_each_property(m, [&](const std::string &name, const std::string &type) {
        if (name == "Address")
            return type == "s" ? (out.address = read_variant<const char *>(m, 's', "Address"), true)
                               : wrong_type(out.wrong_types, name, type, "s");
        if (name == "AddressType")
            return type == "s" ? (out.address_type = read_variant<const char *>(m, 's', "AddressType"), true)
                               : wrong_type(out.wrong_types, name, type, "s");
        if (name == "RSSI")
            return type == "n" ? (out.rssi = read_variant<int16_t>(m, 'n', "RSSI"), true)
                               : wrong_type(out.wrong_types, name, type, "n");
        if (name == "ManufacturerData") {
            // Set before the type is checked: data of a wrong type still tells device_update that
            // something was heard, although manufacturer_data stays empty.
            out.has_manufacturer_data = true;
            if (type != "a{qv}")
                return wrong_type(out.wrong_types, name, type, "a{qv}");
            read_manufacturer_data(m, out);
            return true;
        }
        return false;
    });
}

void read_adapter_properties(sd_bus_message *m, adapter_properties &out)
{
    for_each_property(m, [&](const std::string &name, const std::string &type) {
        if (name == "Powered" && type == "b") {
            // sd-bus stores a D-Bus boolean as an int; reading it into a bool would write past its
            // end.
            out.powered = read_variant<int>(m, 'b', "Powered") != 0;
            return true;
        }
        return false;
    });
}

void read_interfaces(sd_bus_message *m, const std::function<bool(const char *iface)> &read)
{
    check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}"), "the interfaces");
    for (;;) {
        int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
        check_read(r, "an interface");
        if (r == 0)
            break;
        const char *iface = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &iface), "an interface name");
        const std::string name = iface;
        // A reader that returns false must not have touched the a{sv}, or this skip would start in
        // the wrong place.
        if (!read(name.c_str()))
            check_read(sd_bus_message_skip(m, "a{sv}"), "an interface");
        check_read(sd_bus_message_exit_container(m), "an interface");
    }
    check_read(sd_bus_message_exit_container(m), "the interfaces");
}

} // namespace cli
