// SPDX-License-Identifier: MIT
// The scanner's connection to bluetoothd: the bus, what bluetoothd has, and
// its signals. What is done on one adapter is in bluez_adapter_control.cpp.
#include "sources/scan/bluez_scanner.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/source.h"
#include "ostrelble.h"
#include "radio_report.h"
#include "sources/scan/bluez_calls.h"
#include "sources/scan/bluez_monitor.h"
#include "sources/scan_options.h"

namespace cli {

// Follows bluetoothd over the system bus and turns its objects and signals into scan events. start
// connects and subscribes, loads the objects bluetoothd has, then starts discovery; from there the
// event loop drives the signal handlers, which run their bodies inside guarded. The handlers share
// adapters_, with a state per adapter, and devices_, keyed by object path, where partial updates
// are merged before manufacturer data is handed to events_. When bluetoothd leaves, both are reset
// and resume loads them again once the name has a new owner.
const char *const permission_hint =
    "add the user to group bluetooth or allow it in a D-Bus policy (see docs/scan.md, Live scan on Linux)";

// Two names for one condition: a call to a name that nobody owns fails with ServiceUnknown, while
// GetNameOwner answers NameHasNoOwner.
bool bluez_missing(const bus_error_holder &err)
{
    return err.has_name(SD_BUS_ERROR_SERVICE_UNKNOWN) || err.has_name(SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

uint64_t monotonic_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened to 64 bits before multiplying, so a 32-bit time_t cannot overflow. 2 s and 500000 ns
    // give 2000500.
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

std::string call_error_text(const bus_error_holder &err, int r)
{
    if (!err.is_set())
        return strerror(-r);
    return std::string(err.get()->name) + (err.get()->message ? std::string(": ") + err.get()->message : "");
}

namespace {

constexpr char object_manager_iface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char properties_iface[]     = "org.freedesktop.DBus.Properties";
// A system bus answers a ping at once; a busy machine gets ample slack.
constexpr uint64_t connect_timeout_us = 10 * 1000 * 1000;
// How long a notice of an adapter powered off or gone waits for a larger
// event (bluetoothd leaving, the adapter removed) to replace it: bluetoothd
// 5.66 sends those within milliseconds of each other.
constexpr uint64_t notice_hold_us = 2 * 1000 * 1000;

// hci2 before hci10.
bool adapter_before(const std::string &a, const std::string &b)
{
    // Length decides first, so "hci2" with 4 characters comes before "hci10" with 5; plain text
    // order would put "hci10" first.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Used for error texts alone: sd_bus_open_system works out the address for itself. An empty
// variable counts as unset here.
std::string system_bus_address()
{
    const char *env = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env != nullptr && env[0] != '\0' ? env : "unix:path=/run/dbus/system_bus_socket";
}

// Lays the properties that came over what is known of the device. What is absent, or an address
// that does not parse, leaves the old value, and `unconfirmed` is carried along untouched.
scan_device to_device(const device_properties &p, scan_device dev)
{
    address a;
    if (p.address && parse_address(*p.address, a))
        dev.addr = a;
    if (p.address_type)
        dev.type = *p.address_type == "public"   ? address_type::public_address
                   : *p.address_type == "random" ? address_type::random_address
                                                 : address_type::unknown;
    if (p.rssi) {
        // bluetoothd hands on what the controller reported, 127 ("not
        // available") included.
        dev.rssi_unavailable = !capture::rssi_measured(*p.rssi);
        // An unavailable reading clears the earlier one instead of leaving it to look current:
        // after -60, a 127 gives no rssi at all.
        dev.rssi             = dev.rssi_unavailable ? std::nullopt : p.rssi;
    }
    return dev;
}

bool valid_adapter_object(const std::string &name)
{
    return valid_adapter_name(name);
}

// The adapter's name from its object path (/org/bluez/hci0), or empty.
std::string adapter_name_of(const std::string &path)
{
    // The prefix is 11 characters long, so "/org/bluez/hci0" gives "hci0". "/org/bluez/hci0/dev_X"
    // has a further slash and gives an empty name, as does "/org/bluez", which is shorter than the
    // prefix.
    const size_t n = strlen(bluez_root);
    if (path.compare(0, n, bluez_root) != 0 || path.find('/', n) != std::string::npos)
        return std::string();
    return path.substr(n);
}

} // namespace

// Makes slots for the adapters named in the settings without touching the bus. If none are named,
// choose_adapters fills adapters_ later, once bluetoothd has listed what it has.
bluez_scanner::bluez_scanner(sd_event *loop, settings s, events &ev) : loop_(loop), settings_(std::move(s)), events_(ev)
{
    for (const std::string &name : settings_.adapters) {
        adapter_slot &a = adapters_[name];
        a.name          = name;
        a.path          = bluez_root + name;
    }
}

bluez_scanner::~bluez_scanner() = default;

void bluez_scanner::hold_notice(const adapter_slot &a, std::string text)
{
    // One notice per adapter: a newer text replaces the one still waiting.
    held_[a.name] = std::move(text);
    int r         = 0;
    if (!notice_timer_) {
        sd_event_source *s = nullptr;
        r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, notice_hold_us, 0, on_notice_due, this);
        notice_timer_.reset(s);
    } else {
        // All held notices share this timer, and a new one restarts it: with notices at 0 s and
        // 1.5 s, both are said at 3.5 s.
        r = sd_event_source_set_time_relative(notice_timer_.get(), notice_hold_us);
        // A one-shot source is disabled once it has fired, so a new time alone would not make it
        // fire again.
        if (r >= 0)
            r = sd_event_source_set_enabled(notice_timer_.get(), SD_EVENT_ONESHOT);
    }
    if (r < 0) // no timer: said at once
        say_held_notice(a);
}

void bluez_scanner::say_held_notice(const adapter_slot &a)
{
    const auto it = held_.find(a.name);
    if (it == held_.end())
        return;
    const std::string text = std::move(it->second);
    // Taken out before the event is raised, so the notice is no longer held while the receiver
    // runs.
    held_.erase(it);
    events_.notice(text);
}

// True means the text was still waiting, that is, the user has not been told; adapter_appeared
// relies on this to keep quiet about a short absence.
bool bluez_scanner::drop_held_notice(const adapter_slot &a)
{
    return held_.erase(a.name) != 0;
}

int bluez_scanner::on_notice_due(sd_event_source *, uint64_t, void *self)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        auto held = std::move(s->held_);
        // A moved-from map is valid but its contents are unspecified, hence the explicit clear.
        s->held_.clear();
        for (const auto &entry : held)
            s->events_.notice(entry.second);
    });
}

void bluez_scanner::add_match(const char *rule, sd_bus_message_handler_t fn)
{
    sd_bus_slot *slot = nullptr;
    const int    r    = sd_bus_add_match(bus_.get(), &slot, rule, fn, this);
    if (r < 0)
        throw source_error(std::string("cannot subscribe to bluetoothd's signals: ") + strerror(-r));
    // The slot is kept because the subscription lasts as long as it does.
    slots_.emplace_back(slot);
}

void bluez_scanner::connect()
{
    sd_bus *bus = nullptr;
    // Opening returns before the bus has authenticated us, so an error here is about reaching the
    // socket. A bus that stays silent is caught by the loop below.
    int     r   = sd_bus_open_system(&bus);
    if (r < 0) {
        std::string text = "cannot connect to the system bus at " + system_bus_address() + ": " + strerror(-r);
        if (r == -EACCES || r == -EPERM)
            text += std::string("; ") + permission_hint;
        else if (r == -ENOENT || r == -ECONNREFUSED)
            text += "; is the D-Bus system bus running?";
        throw source_error(text);
    }
    bus_.reset(bus);
    // A socket that takes the connection and never speaks would hold the
    // first call for sd-bus's own 90 s of authentication: wait for the bus
    // to be ready, briefly.
    const uint64_t deadline = monotonic_us() + connect_timeout_us;
    // Drives the bus by hand until it is ready. Processing returns a positive value when it did
    // something, and the loop goes round at once; 0 means nothing to do, so it waits for the time
    // that is left. A wait that runs out also returns 0, and the next round finds the deadline
    // passed and turns it into ETIMEDOUT.
    for (;;) {
        r = sd_bus_is_ready(bus_.get());
        if (r > 0)
            break;
        if (r == 0)
            r = sd_bus_process(bus_.get(), nullptr);
        if (r == 0) {
            const uint64_t now = monotonic_us();
            if (now >= deadline)
                r = -ETIMEDOUT;
            else
                r = sd_bus_wait(bus_.get(), deadline - now);
        }
        if (r < 0) {
            sd_bus_close_unref(bus_.release()); // nothing to flush; flushing would wait for it again
            throw source_error("the system bus at " + system_bus_address() + " does not answer: " + strerror(-r) +
                               "; is the D-Bus system bus running?");
        }
    }
    // Attached once the bus is ready, as the loop above did the processing until then. From here
    // the event loop dispatches the signals.
    r = sd_bus_attach_event(bus_.get(), loop_, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0)
        throw source_error(std::string("cannot watch the system bus: ") + strerror(-r));

    // Subscribed before the first look at bluetoothd's objects, so nothing
    // that changes in between is missed.
    add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
              "member='InterfacesAdded'",
              on_interfaces_added);
    add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
              "member='InterfacesRemoved'",
              on_interfaces_removed);
    add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
              "member='PropertiesChanged',path_namespace='/org/bluez'",
              on_properties_changed);
    // This signal comes from the bus daemon itself, not from bluetoothd, so its handler does not
    // ask from_bluez.
    add_match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
              "member='NameOwnerChanged',arg0='org.bluez'",
              on_name_owner_changed);
    // sd-bus makes this message up locally when the connection breaks; it never travels over the
    // bus.
    add_match("type='signal',path='/org/freedesktop/DBus/Local',interface='org.freedesktop.DBus.Local',"
              "member='Disconnected'",
              on_disconnected);
}

// Messages carry the sender's unique name, such as ":1.42", not "org.bluez", so it is compared
// with the owner learned from the bus. While owner_ is empty, as when bluetoothd is away, nothing
// passes.
bool bluez_scanner::from_bluez(sd_bus_message *m) const
{
    const char *sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !owner_.empty() && owner_ == sender;
}

bluez_scanner::adapter_slot *bluez_scanner::slot_of_adapter(const std::string &path)
{
    const auto it = adapters_.find(adapter_name_of(path));
    // The full path is compared as well, so a slot is returned for exactly the object it stands
    // for.
    return it != adapters_.end() && it->second.path == path ? &it->second : nullptr;
}

bluez_scanner::adapter_slot *bluez_scanner::slot_of_device(const char *path)
{
    for (auto &entry : adapters_) {
        const std::string &p = entry.second.path;
        // The slash after the prefix matters: without it /org/bluez/hci1 would claim the devices
        // of /org/bluez/hci10. Reading path[p.size()] stays in bounds, since an equal prefix means
        // the path is at least that long.
        if (strncmp(path, p.c_str(), p.size()) == 0 && path[p.size()] == '/')
            return &entry.second;
    }
    return nullptr;
}

bool bluez_scanner::learn_owner(bool at_start)
{
    // Who answers for org.bluez, to tell its signals from others'.
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    const int        r     = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", err.get(), &reply, "s", bluez_service);
    message_ptr      owned(reply);
    if (r < 0) {
        // After a restart, bluetoothd may vanish again before it answers; that is reported as
        // false. At the start its absence is an error like any other.
        if (!at_start && bluez_missing(err))
            return false;
        fail_call("", "find bluetoothd on the system bus", err, r);
    }
    const char *name = nullptr;
    check_read(sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &name), "GetNameOwner");
    // Copied, because the name points into the reply, which is freed on return.
    owner_ = name;
    return true;
}

// Rebuilds what is known of adapters and devices from one GetManagedObjects answer. Signals that
// arrive during these blocking calls are queued by sd-bus and dispatched later from the loop, when
// owner_ is set and they can be recognised. False means that bluetoothd left again, possible just
// when at_start is false.
bool bluez_scanner::load_objects(bool at_start)
{
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    int r = sd_bus_call_method(bus_.get(), bluez_service, "/", object_manager_iface, "GetManagedObjects", err.get(),
                               &reply, "");
    message_ptr owned(reply);
    if (r < 0) {
        if (!at_start && bluez_missing(err))
            return false; // gone again: NameOwnerChanged tells
        fail_call("", "list bluetoothd's adapters", err, r);
    }
    // Asked second: a call to org.bluez can make the bus start the service, whereas GetNameOwner
    // merely looks.
    if (!learn_owner(at_start))
        return false;

    // Collected first and applied after the loop, because objects come in no promised order: a
    // device may be listed before its adapter, and it is not yet decided which adapters are used.
    std::vector<std::string>                 present;
    std::vector<std::string>                 with_monitor;
    std::map<std::string, device_properties> device_props;
    check_read(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}"), "GetManagedObjects");
    for (;;) {
        r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}");
        check_read(r, "GetManagedObjects");
        if (r == 0)
            break;
        const char *path = nullptr;
        check_read(sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &path), "an object path");
        const std::string object = path;
        const std::string name   = adapter_name_of(object);
        read_interfaces(reply, [&](const char *iface) {
            if (strcmp(iface, bluez_adapter_iface) == 0 && valid_adapter_object(name))
                present.push_back(name);
            else if (strcmp(iface, bluez_monitor_manager_iface) == 0 && !name.empty())
                with_monitor.push_back(name);
            else if (strcmp(iface, bluez_device_iface) == 0) {
                // The one interface whose dictionary is consumed here; for the others the name is
                // enough, and returning false has the contents skipped.
                read_device_properties(reply, device_props[object]);
                return true;
            }
            return false;
        });
        check_read(sd_bus_message_exit_container(reply), "GetManagedObjects");
    }
    check_read(sd_bus_message_exit_container(reply), "GetManagedObjects");

    // Sorted so that the front is the lowest-numbered adapter, which choose_adapters takes when
    // none was named.
    std::sort(present.begin(), present.end(), adapter_before);
    choose_adapters(present, at_start);
    for (auto &entry : adapters_) {
        adapter_slot &a = entry.second;
        a.monitor       = std::find(with_monitor.begin(), with_monitor.end(), a.name) != with_monitor.end();
        const bool here = std::find(present.begin(), present.end(), a.name) != present.end();
        // Overwrites whatever state an adapter had before, so after a restart of bluetoothd none
        // still counts as discovering.
        a.st            = here ? state::idle : state::waiting_for_adapter;
    }
    // Devices bluetoothd already knows: their address and last RSSI. Their
    // cached data may be old news, so it waits: bluetoothd 5.66 sends a
    // known device's data again only when it changed, so a device heard
    // again (a new RSSI) with no data has sent that same data.
    devices_.clear();
    // Devices that belong to no slot, such as those of an adapter we do not scan on, are dropped.
    for (const auto &entry : device_props)
        if (adapter_slot *a = slot_of_device(entry.first.c_str())) {
            scan_device dev;
            dev.adapter        = a->name;
            scan_device &known = devices_[entry.first] = to_device(entry.second, dev);
            // Held back here; device_update reports it on a bare RSSI, or throws it away when new
            // data comes.
            known.unconfirmed                          = entry.second.manufacturer_data;
        }
    return true;
}

// With `all`, adapters are added and none is removed, and an empty list is fine. With none named,
// the first one present is taken. Named ones must be there at the start; later a missing one is
// just waited for.
void bluez_scanner::choose_adapters(const std::vector<std::string> &present, bool at_start)
{
    const char *none = "bluetoothd knows none (is one plugged in, and not blocked: rfkill list?)";
    if (settings_.all) {
        for (const std::string &name : present)
            if (adapters_.count(name) == 0) {
                adapter_slot &a = adapters_[name];
                a.name          = name;
                a.path          = bluez_root + name;
            }
        return;
    }
    // True at the start alone: the adapter chosen then stays in adapters_, so a restart of
    // bluetoothd does not move the scan to another one.
    if (adapters_.empty()) {
        if (present.empty())
            throw source_error(std::string("no Bluetooth adapter: ") + none);
        adapter_slot &a = adapters_[present.front()];
        a.name          = present.front();
        a.path          = bluez_root + a.name;
        return;
    }
    if (!at_start)
        return;
    for (const auto &entry : adapters_) {
        if (std::find(present.begin(), present.end(), entry.first) != present.end())
            continue;
        std::string text = "no Bluetooth adapter " + entry.first;
        if (present.empty())
            text += std::string(": ") + none;
        else {
            // Asking for hci3 gives "no Bluetooth adapter hci3 (bluetoothd has: hci0 hci1)".
            text += " (bluetoothd has:";
            for (const std::string &name : present)
                text += " " + name;
            text += ")";
        }
        throw source_error(text);
    }
}

// Gives "adapter hci0", "adapters hci0, hci1" or, with `all`, "every adapter (now hci0)".
std::string bluez_scanner::adapter_names() const
{
    std::string names;
    for (const auto &entry : adapters_)
        names += (names.empty() ? "" : ", ") + entry.first;
    if (settings_.all)
        return "every adapter (" + (names.empty() ? std::string("none yet: waiting for one") : "now " + names) + ")";
    return (adapters_.size() == 1 ? "adapter " : "adapters ") + names;
}

void bluez_scanner::start()
{
    try {
        connect();
        if (settings_.passive) {
            // The monitor is exported before discovery starts, since bluetoothd reads it during
            // registration. A refusal arrives in a bus callback, where there is no caller to throw
            // to: it is stored in failure_ and the loop is told to exit with 1.
            monitor_ = std::make_unique<bluez_monitor>(
                bus_.get(), OSTRELBLE_COMPANY_ID,
                [this](const std::string &text) {
                    // The first failure is kept; with several adapters, later refusals would hide
                    // it.
                    if (failure_)
                        return;
                    failure_ = std::make_exception_ptr(source_error(text));
                    sd_event_exit(loop_, 1);
                },
                [this](const std::string &text) { events_.notice(text); });
            monitor_->export_objects();
        }
        load_objects(true);
        running_ = true;
        for (auto &entry : adapters_)
            start_discovery(entry.second, true);
        start_watchdog();
    } catch (const bad_message &e) {
        // Callers of start thus see a malformed answer as a source_error, like the other failures
        // to set up.
        throw source_error(std::string("bluetoothd's answer makes no sense: ") + e.what());
    }
}

void bluez_scanner::resume()
{
    // Forgotten until load_objects learns the new one; the old unique name no longer belongs to
    // bluetoothd.
    owner_.clear();
    if (!load_objects(false)) {
        bluez_gone_ = true; // gone again before it answered
        return;
    }
    for (auto &entry : adapters_) {
        adapter_slot &a = entry.second;
        // A starting bluetoothd publishes its adapters a moment after its name.
        if (a.st == state::waiting_for_adapter)
            hold_notice(a, "waiting for adapter " + a.name);
        else
            resumed(a);
    }
}

// Does nothing without a bus, before start has got as far as running_, when called again, or after
// a failure.
void bluez_scanner::stop()
{
    if (!bus_ || !running_ || failure_)
        return;
    // Cleared first, so that adapters or a bluetoothd appearing from now on do not start discovery
    // again.
    running_ = false;
    for (auto &entry : adapters_)
        if (entry.second.st == state::discovering)
            stop_discovery(entry.second, false);
}

// Asks for the whole Device1 when an update named a device we have no address for. It blocks the
// handler until the answer comes. Manufacturer data in the answer is ignored, as to_device does
// not take it over.
void bluez_scanner::fetch_device(const std::string &path, scan_device &dev)
{
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    const int   r = sd_bus_call_method(bus_.get(), bluez_service, path.c_str(), properties_iface, "GetAll", err.get(),
                                       &reply, "s", bluez_device_iface);
    message_ptr owned(reply);
    if (r < 0)
        return; // the data still counts, without an address
    device_properties p;
    read_device_properties(reply, p);
    dev = to_device(p, dev);
}

// Handles new devices and changed ones alike; the cursor must be at the a{sv} of Device1. With
// cached data X, a first update of just RSSI -60 reports X at -60, and a second of just RSSI -58
// reports nothing, since X is no longer held.
void bluez_scanner::device_update(adapter_slot &a, const char *path, sd_bus_message *m)
{
    device_properties p;
    read_device_properties(m, p);
    // An advertisement brings data or a signal strength (or a new device);
    // bluetoothd invalidating RSSI as discovery stops is no sign of life.
    if ((p.address || p.rssi || p.has_manufacturer_data) && a.watchdog.heard(monotonic_us()))
        events_.notice("adapter " + a.name + " hears advertisements again");
    const std::string key = path;
    auto              it  = devices_.find(key);
    if (it == devices_.end()) {
        scan_device dev;
        dev.adapter = a.name;
        it          = devices_.emplace(key, dev).first;
        // PropertiesChanged usually leaves the address out, because it did not change.
        if (!p.address)
            fetch_device(key, it->second);
    }
    // Applied after the fetch, so the values in this message win over the fetched ones.
    it->second = to_device(p, it->second);
    for (const std::string &w : p.wrong_types)
        events_.bad_message(std::string("bluetoothd sent ") + path + " with " + w);
    if (p.manufacturer_data.empty() && p.rssi && !it->second.unconfirmed.empty()) {
        // Moved out and cleared before the events are raised, so the cached data is reported once.
        const std::vector<manufacturer_entry> heard = std::move(it->second.unconfirmed);
        it->second.unconfirmed.clear();
        for (const manufacturer_entry &entry : heard)
            events_.manufacturer_data(it->second, entry);
        return;
    }
    // Newer data replaces the cached data, even when it had the wrong type and could not be read.
    if (p.has_manufacturer_data)
        it->second.unconfirmed.clear();
    for (const manufacturer_entry &entry : p.manufacturer_data)
        events_.manufacturer_data(it->second, entry);
}

int bluez_scanner::on_interfaces_added(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        if (!s->from_bluez(m))
            return;
        const char *path = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path), "InterfacesAdded");
        // Copied so that the path can be used after the cursor has moved on through the
        // interfaces.
        const std::string object  = path;
        bool              adapter = false, monitor = false;
        // The adapter's interfaces may come in one signal and in any order, so they are noted here
        // and acted on once after the loop. A device is read on the spot, while the cursor is at
        // its dictionary.
        read_interfaces(m, [&](const char *iface) {
            if (strcmp(iface, bluez_adapter_iface) == 0)
                adapter = valid_adapter_object(adapter_name_of(object));
            else if (strcmp(iface, bluez_monitor_manager_iface) == 0)
                monitor = true;
            else if (strcmp(iface, bluez_device_iface) == 0) {
                if (adapter_slot *a = s->slot_of_device(object.c_str())) {
                    s->device_update(*a, object.c_str(), m);
                    return true;
                }
            }
            return false;
        });
        if (adapter || monitor)
            s->adapter_appeared(object, adapter, monitor);
    });
}

void bluez_scanner::adapter_appeared(const std::string &path, bool adapter, bool monitor)
{
    if (!running_ || bluez_gone_)
        return;
    adapter_slot *a = slot_of_adapter(path);
    if (a == nullptr) {
        // An adapter without a slot is taken up only when scanning on all of them, and only once
        // Adapter1 itself has appeared.
        if (!settings_.all || !adapter)
            return;
        a          = &adapters_[adapter_name_of(path)];
        a->name    = adapter_name_of(path);
        a->path    = path;
        a->st      = state::idle;
        a->monitor = monitor;
        events_.notice("adapter " + a->name + " appeared; scanning on it too");
        start_discovery(*a, false);
        return;
    }
    // The monitor manager may be announced in a signal of its own; what was learned earlier is
    // kept.
    a->monitor = a->monitor || monitor;
    if (a->st != state::waiting_for_adapter)
        return;
    // Back before its going was said: neither is.
    if (adapter && !drop_held_notice(*a))
        events_.notice("adapter " + a->name + " is back");
    a->st = state::idle;
    resumed(*a);
}

int bluez_scanner::on_interfaces_removed(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        if (!s->from_bluez(m))
            return;
        const char *path = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path), "InterfacesRemoved");
        const std::string object = path;
        check_read(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s"), "InterfacesRemoved");
        for (;;) {
            const char *iface = nullptr;
            const int   r     = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &iface);
            check_read(r, "InterfacesRemoved");
            if (r == 0)
                break;
            // Erasing a path that is not in the map does nothing, so devices of other adapters
            // need no check.
            if (strcmp(iface, bluez_device_iface) == 0)
                s->devices_.erase(object);
            else if (strcmp(iface, bluez_adapter_iface) == 0)
                s->adapter_gone(object);
        }
        check_read(sd_bus_message_exit_container(m), "InterfacesRemoved");
    });
}

// Ignored if the adapter is not ours, is already waited for, or went along with bluetoothd, whose
// leaving has been said.
void bluez_scanner::adapter_gone(const std::string &path)
{
    adapter_slot *a = slot_of_adapter(path);
    if (a == nullptr || bluez_gone_ || a->st == state::waiting_for_adapter)
        return;
    a->st = state::waiting_for_adapter;
    if (monitor_)
        monitor_->forget(a->name);
    // These entries go with the adapter. Erasing returns the next iterator, so the loop does not
    // step over an erased one.
    for (auto it = devices_.begin(); it != devices_.end();)
        it = it->second.adapter == a->name ? devices_.erase(it) : std::next(it);
    // Held because a bluetoothd that is shutting down removes its adapters just before it leaves
    // the bus; on_name_owner_changed then clears this text and says the larger thing instead.
    hold_notice(*a, "adapter " + a->name + " went away; waiting for it to come back");
}

int bluez_scanner::on_properties_changed(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        if (!s->from_bluez(m))
            return;
        // The object is named in the message header; the body begins with the interface name, then
        // the changed properties. The list of invalidated names at its end is not read.
        const char *path  = sd_bus_message_get_path(m);
        const char *iface = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &iface), "PropertiesChanged");
        if (path == nullptr)
            return;
        if (strcmp(iface, bluez_device_iface) == 0) {
            if (adapter_slot *a = s->slot_of_device(path))
                s->device_update(*a, path, m);
            return;
        }
        adapter_slot *a = strcmp(iface, bluez_adapter_iface) == 0 ? s->slot_of_adapter(path) : nullptr;
        if (a == nullptr)
            return;
        adapter_properties p;
        read_adapter_properties(m, p);
        // Skipped unless Powered is among the changes: a dictionary without it says nothing about
        // the power state.
        if (p.powered)
            s->adapter_power(*a, *p.powered);
    });
}

// An empty old or new owner tells what happened: an old one alone means it left, a new one alone
// that it came back. When both are set, the name passed straight to another process, and both
// blocks run in turn.
int bluez_scanner::on_name_owner_changed(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        check_read(sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner), "NameOwnerChanged");
        if (strcmp(name, bluez_service) != 0 || !s->running_)
            return;
        // bluez_gone_ keeps the leaving from being said twice, for instance when resume has
        // already found bluetoothd gone again.
        if (old_owner[0] != '\0' && !s->bluez_gone_) {
            s->held_.clear();
            // With no owner, signals of the old process that are still queued are turned away by
            // from_bluez.
            s->owner_.clear();
            s->devices_.clear();
            s->bluez_gone_ = true;
            for (auto &entry : s->adapters_) {
                entry.second.st = state::waiting_for_adapter;
                if (s->monitor_)
                    s->monitor_->forget(entry.first);
            }
            s->events_.notice("bluetoothd left the system bus; waiting for it to come back");
        }
        if (new_owner[0] != '\0') {
            s->events_.notice("bluetoothd is back on the system bus");
            // Before resume, which sets it again if bluetoothd does not stay long enough to
            // answer.
            s->bluez_gone_ = false;
            s->resume();
        }
    });
}

int bluez_scanner::on_disconnected(sd_bus_message *, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        // Makes a later stop return at once instead of calling bluetoothd over a broken
        // connection.
        s->running_ = false;
        throw source_error("lost the connection to the system bus");
    });
}

} // namespace cli
