// SPDX-License-Identifier: MIT
#include "sources/scan/bluez_monitor.h"

#include <string.h>

#include <utility>

#include "core/errors.h"
#include "sources/scan/bluez_properties.h"

namespace cli {

namespace {

// Puts one object on the bus that describes what to match, and asks adapters to use it.
// export_objects has to run before register_on, because bluetoothd reads the object while it works
// on a registration. That registration is answered from the event loop: on_registered finds its
// call through the userdata pointer, drops it from pending_ and passes a refusal to the problem
// callback. Calls that bluetoothd makes on the object itself end in on_method, which answers them
// with an empty reply.
constexpr char    monitor_iface[]        = "org.bluez.AdvertisementMonitor1";
constexpr char    monitor_root[]         = "/org/ostrelble/monitor";
constexpr char    monitor_path[]         = "/org/ostrelble/monitor/ostrel";
constexpr uint8_t manufacturer_data_type = 0xff; // AD type: manufacturer specific data

} // namespace

// The pattern holds the company identifier low byte first, as it goes on the air: 0x1234 becomes
// 34 12. The bus is kept as a plain pointer and no reference is taken here.
bluez_monitor::bluez_monitor(sd_bus *bus, uint16_t company, std::function<void(const std::string &)> problem,
                             std::function<void(const std::string &)> notice)
    : bus_(bus), pattern_{static_cast<uint8_t>(company & 0xff), static_cast<uint8_t>(company >> 8)},
      problem_(std::move(problem)), notice_(std::move(notice))
{
}

bluez_monitor::~bluez_monitor() = default;

int bluez_monitor::on_method(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto       *self   = static_cast<bluez_monitor *>(userdata);
    const char *member = sd_bus_message_get_member(m);
    // Released: bluetoothd let the monitor go (refused it, or the adapter
    // left); what it reports stops until the monitor is registered again.
    if (member != nullptr && strcmp(member, "Release") == 0 && !self->said_released_) {
        // Set until register_on clears it, so several adapters letting go in a row give one
        // notice.
        self->said_released_ = true;
        self->notice_("bluetoothd released the advertisement monitor");
    }
    // Activate, DeviceFound, DeviceLost: the devices' properties tell the rest.
    return sd_bus_reply_method_return(m, "");
}

int bluez_monitor::get_type(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
                            sd_bus_error *)
{
    return sd_bus_message_append(reply, "s", "or_patterns");
}

// Answers a(yyay) with a single struct; for company 0x1234 that is (0, 0xff, [34 12]). A step runs
// only while r is not negative, so the first error is what sd-bus gets back.
int bluez_monitor::get_patterns(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                                void *userdata, sd_bus_error *)
{
    const auto *self = static_cast<bluez_monitor *>(userdata);
    int         r    = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(yyay)");
    if (r >= 0)
        r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "yyay");
    // The company identifier is where manufacturer data starts: offset 0.
    if (r >= 0)
        r = sd_bus_message_append(reply, "yy", static_cast<uint8_t>(0), manufacturer_data_type);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, SD_BUS_TYPE_BYTE, self->pattern_.data(), self->pattern_.size());
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

void bluez_monitor::export_objects()
{
    // Static because sd-bus keeps a pointer to the table, not a copy. The offset 0 of the
    // properties makes sd-bus hand the getters `this` unchanged, which get_patterns casts back.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Release", "", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Activate", "", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DeviceFound", "o", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DeviceLost", "o", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Type", "s", get_type, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Patterns", "a(yyay)", get_patterns, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot *slot = nullptr;
    // The object manager sits on the root, one level above the monitor, and the root is the path
    // RegisterMonitor is given: bluetoothd finds the monitor by listing what is below it.
    int          r    = sd_bus_add_object_manager(bus_, &slot, monitor_root);
    if (r >= 0) {
        objects_.emplace_back(slot);
        slot = nullptr;
        r    = sd_bus_add_object_vtable(bus_, &slot, monitor_path, monitor_iface, table, this);
    }
    if (r >= 0)
        objects_.emplace_back(slot);
    if (r < 0)
        throw source_error(std::string("cannot offer an advertisement monitor on the system bus: ") + strerror(-r));
}

int bluez_monitor::on_registered(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto               *call  = static_cast<pending_call *>(userdata);
    bluez_monitor      *self  = call->owner;
    // Copied, as the name is still needed after the erase below has freed the call that holds it.
    const std::string   name  = call->adapter;
    const sd_bus_error *error = sd_bus_message_get_error(m);
    std::string         text;
    if (error != nullptr)
        text = std::string(error->name) + (error->message ? std::string(": ") + error->message : std::string());
    self->pending_.erase(name); // frees `call`
    if (!text.empty())
        self->problem_("adapter " + name + " refused the advertisement monitor (" + text + ")");
    return 0;
}

void bluez_monitor::register_on(const std::string &adapter, const std::string &adapter_path)
{
    // On the heap, so that the address given to sd-bus as userdata stays the same when ownership
    // moves into pending_.
    auto call         = std::make_unique<pending_call>();
    call->owner       = this;
    call->adapter     = adapter;
    sd_bus_slot *slot = nullptr;
    const int    r    = sd_bus_call_method_async(bus_, &slot, bluez_service, adapter_path.c_str(),
                                                 bluez_monitor_manager_iface, "RegisterMonitor", on_registered, call.get(),
                                                 "o", monitor_root);
    if (r < 0)
        throw source_error("cannot register the advertisement monitor on adapter " + adapter + ": " + strerror(-r));
    call->slot.reset(slot);
    said_released_    = false;
    // In time although the call is already sent: its reply is handled when the bus is next
    // processed, not here. An earlier call for the same adapter is dropped.
    pending_[adapter] = std::move(call);
}

bool bluez_monitor::unregister_on(const std::string &adapter, const std::string &adapter_path, uint64_t timeout_us,
                                  std::string &error)
{
    // A registration still waiting for its answer is dropped first, so a late refusal is not
    // reported for an adapter we are leaving.
    pending_.erase(adapter);
    bus_error_holder err;
    sd_bus_message  *call = nullptr;
    // Built by hand because sd_bus_call takes a time-out, which sd_bus_call_method does not.
    int              r    = sd_bus_message_new_method_call(bus_, &call, bluez_service, adapter_path.c_str(),
                                                           bluez_monitor_manager_iface, "UnregisterMonitor");
    message_ptr      owned(call);
    if (r >= 0)
        r = sd_bus_message_append(call, "o", monitor_root);
    sd_bus_message *reply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus_, call, timeout_us, err.get(), &reply);
    message_ptr owned_reply(reply);
    // `error` is written on failure alone: the D-Bus error's name if one came, otherwise the errno
    // text.
    if (r < 0)
        error = err.is_set() ? std::string(err.get()->name) : std::string(strerror(-r));
    return r >= 0;
}

} // namespace cli
