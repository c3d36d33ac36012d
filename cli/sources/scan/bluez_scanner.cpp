// SPDX-License-Identifier: MIT
#include "sources/scan/bluez_scanner.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <utility>

#include "core/source.h"
#include "radio_report.h"

namespace cli {

namespace {

constexpr char object_manager_iface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char properties_iface[]     = "org.freedesktop.DBus.Properties";
constexpr char bluez_root[]           = "/org/bluez/";
// Stopping discovery on the way out: do not hang a shutdown on a stuck daemon.
constexpr uint64_t stop_timeout_us = 5 * 1000 * 1000;
// How long a notice of an adapter powered off or gone waits for a larger
// event (bluetoothd leaving, the adapter removed) to replace it: bluetoothd
// 5.66 sends those within milliseconds of each other.
constexpr uint64_t notice_hold_us = 2 * 1000 * 1000;
// A system bus answers a ping at once; a busy machine gets ample slack.
constexpr uint64_t connect_timeout_us = 10 * 1000 * 1000;

const char *const permission_hint =
    "add the user to group bluetooth or allow it in a D-Bus policy (see docs/tool.md, Live scan on Linux)";

bool bluez_missing(const bus_error_holder &err)
{
    return err.has_name(SD_BUS_ERROR_SERVICE_UNKNOWN) || err.has_name(SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// hci2 before hci10.
bool adapter_before(const std::string &a, const std::string &b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

uint64_t now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

std::string system_bus_address()
{
    const char *env = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env != nullptr && env[0] != '\0' ? env : "unix:path=/run/dbus/system_bus_socket";
}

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
        dev.rssi             = dev.rssi_unavailable ? std::nullopt : p.rssi;
    }
    return dev;
}

} // namespace

bluez_scanner::bluez_scanner(sd_event *loop, std::string adapter, events &ev)
    : loop_(loop), adapter_(std::move(adapter)), events_(ev)
{
    if (!adapter_.empty())
        adapter_path_ = bluez_root + adapter_;
}

bluez_scanner::~bluez_scanner() = default;

template <typename Fn> int bluez_scanner::guarded(Fn fn)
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

void bluez_scanner::fail_call(const char *what, const bus_error_holder &err, int r) const
{
    if (err.has_name(SD_BUS_ERROR_ACCESS_DENIED))
        throw source_error(std::string("permission denied: the system bus does not let this user ") + what +
                           " (" SD_BUS_ERROR_ACCESS_DENIED "); " + permission_hint);
    if (bluez_missing(err))
        throw source_error("bluetoothd is not running: no org.bluez on the system bus (" +
                           std::string(err.get()->name) + "); start it, e.g. sudo systemctl start bluetooth");
    if (err.has_name("org.bluez.Error.NotReady"))
        throw source_error("adapter " + adapter_ + " is powered off (org.bluez.Error.NotReady); switch it on, "
                           "e.g. bluetoothctl power on");
    if (err.has_name(SD_BUS_ERROR_NO_REPLY) || r == -ETIMEDOUT)
        throw source_error(std::string("bluetoothd did not answer: ") + what);
    std::string text = std::string("cannot ") + what + ": ";
    if (err.is_set())
        text += std::string(err.get()->name) + (err.get()->message ? std::string(": ") + err.get()->message : "");
    else
        text += strerror(-r);
    throw source_error(text);
}

void bluez_scanner::hold_notice(std::string text)
{
    held_notice_ = std::move(text);
    int r        = 0;
    if (!notice_timer_) {
        sd_event_source *s = nullptr;
        r = sd_event_add_time_relative(loop_, &s, CLOCK_MONOTONIC, notice_hold_us, 0, on_notice_due, this);
        notice_timer_.reset(s);
    } else {
        r = sd_event_source_set_time_relative(notice_timer_.get(), notice_hold_us);
        if (r >= 0)
            r = sd_event_source_set_enabled(notice_timer_.get(), SD_EVENT_ONESHOT);
    }
    if (r < 0) // no timer: said at once
        say_held_notice();
}

void bluez_scanner::say_held_notice()
{
    if (notice_timer_)
        sd_event_source_set_enabled(notice_timer_.get(), SD_EVENT_OFF);
    if (held_notice_.empty())
        return;
    std::string text;
    text.swap(held_notice_);
    events_.notice(text);
}

void bluez_scanner::drop_held_notice()
{
    if (notice_timer_)
        sd_event_source_set_enabled(notice_timer_.get(), SD_EVENT_OFF);
    held_notice_.clear();
}

int bluez_scanner::on_notice_due(sd_event_source *, uint64_t, void *self)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] { s->say_held_notice(); });
}

void bluez_scanner::add_match(const char *rule, sd_bus_message_handler_t fn)
{
    sd_bus_slot *slot = nullptr;
    const int    r    = sd_bus_add_match(bus_.get(), &slot, rule, fn, this);
    if (r < 0)
        throw source_error(std::string("cannot subscribe to bluetoothd's signals: ") + strerror(-r));
    slots_.emplace_back(slot);
}

void bluez_scanner::connect()
{
    sd_bus *bus = nullptr;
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
    const uint64_t deadline = now_us() + connect_timeout_us;
    for (;;) {
        r = sd_bus_is_ready(bus_.get());
        if (r > 0)
            break;
        if (r == 0)
            r = sd_bus_process(bus_.get(), nullptr);
        if (r == 0) {
            const uint64_t now = now_us();
            if (now >= deadline)
                r = -ETIMEDOUT;
            else
                r = sd_bus_wait(bus_.get(), deadline - now);
        }
        if (r < 0) {
            sd_bus_close_unref(bus_.release()); // nothing to flush; flushing would wait for it again
            throw source_error("the system bus at " + system_bus_address() + " does not answer: " +
                               strerror(-r) + "; is the D-Bus system bus running?");
        }
    }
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
    add_match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
              "member='NameOwnerChanged',arg0='org.bluez'",
              on_name_owner_changed);
    add_match("type='signal',path='/org/freedesktop/DBus/Local',interface='org.freedesktop.DBus.Local',"
              "member='Disconnected'",
              on_disconnected);
}

bool bluez_scanner::from_bluez(sd_bus_message *m) const
{
    const char *sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !owner_.empty() && owner_ == sender;
}

bool bluez_scanner::is_our_device(const char *path) const
{
    const size_t n = adapter_path_.size();
    return !adapter_path_.empty() && strncmp(path, adapter_path_.c_str(), n) == 0 && path[n] == '/';
}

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
        fail_call("list bluetoothd's adapters", err, r);
    }
    // Learn who answers for org.bluez, to tell its signals from others'.
    {
        bus_error_holder owner_err;
        sd_bus_message  *owner_reply = nullptr;
        r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", owner_err.get(), &owner_reply, "s", bluez_service);
        message_ptr owned_owner(owner_reply);
        if (r < 0) {
            if (!at_start && bluez_missing(owner_err))
                return false;
            fail_call("find bluetoothd on the system bus", owner_err, r);
        }
        const char *name = nullptr;
        check_read(sd_bus_message_read_basic(owner_reply, SD_BUS_TYPE_STRING, &name), "GetNameOwner");
        owner_ = name;
    }

    std::vector<std::string>                 adapters;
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
        read_interfaces(reply, [&](const char *iface) {
            if (strcmp(iface, bluez_adapter_iface) == 0 && object.compare(0, strlen(bluez_root), bluez_root) == 0) {
                adapters.push_back(object.substr(strlen(bluez_root)));
                return false;
            }
            if (strcmp(iface, bluez_device_iface) == 0) {
                read_device_properties(reply, device_props[object]);
                return true;
            }
            return false;
        });
        check_read(sd_bus_message_exit_container(reply), "GetManagedObjects");
    }
    check_read(sd_bus_message_exit_container(reply), "GetManagedObjects");

    std::sort(adapters.begin(), adapters.end(), adapter_before);
    if (adapter_.empty()) {
        if (adapters.empty())
            throw source_error("no Bluetooth adapter: bluetoothd knows none (is one plugged in, and not blocked: "
                               "rfkill list?)");
        adapter_      = adapters.front();
        adapter_path_ = bluez_root + adapter_;
    }
    const bool present = std::find(adapters.begin(), adapters.end(), adapter_) != adapters.end();
    if (!present && at_start) {
        std::string text = "no Bluetooth adapter " + adapter_;
        if (adapters.empty())
            text += ": bluetoothd knows none (is one plugged in, and not blocked: rfkill list?)";
        else {
            text += " (bluetoothd has:";
            for (const std::string &a : adapters)
                text += " " + a;
            text += ")";
        }
        throw source_error(text);
    }
    // Devices bluetoothd already knows: their address and last RSSI. Their
    // cached data may be old news, so it waits: bluetoothd 5.66 sends a
    // known device's data again only when it changed, so a device heard
    // again (a new RSSI) with no data has sent that same data.
    devices_.clear();
    for (const auto &entry : device_props)
        if (is_our_device(entry.first.c_str())) {
            scan_device &dev = devices_[entry.first] = to_device(entry.second, scan_device{});
            dev.unconfirmed  = entry.second.manufacturer_data;
        }
    return present;
}

void bluez_scanner::start_discovery(bool at_start)
{
    // On resume, what a restarting bluetoothd or a slow adapter answers is
    // waited out; at start, and for anything else, the scan ends.
    const auto failed = [&](const bus_error_holder &err, int r, const std::string &what) {
        if (!at_start && bluez_missing(err)) {
            state_ = state::waiting_for_bluez; // NameOwnerChanged tells when it is back
            return;
        }
        if (!at_start && (err.has_name(SD_BUS_ERROR_UNKNOWN_OBJECT) || err.has_name(SD_BUS_ERROR_UNKNOWN_METHOD))) {
            state_ = state::waiting_for_adapter;
            events_.notice("waiting for adapter " + adapter_);
            return;
        }
        if (!at_start && err.has_name("org.bluez.Error.NotReady")) {
            state_ = state::waiting_for_power;
            events_.notice("adapter " + adapter_ + " is not ready (powered off?); waiting for it to be powered on");
            return;
        }
        fail_call(what.c_str(), err, r);
    };
    {
        bus_error_holder err;
        sd_bus_message  *call = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &call, bluez_service, adapter_path_.c_str(),
                                               bluez_adapter_iface, "SetDiscoveryFilter");
        message_ptr owned(call);
        if (r >= 0)
            r = sd_bus_message_append(call, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1);
        if (r < 0)
            throw source_error(std::string("cannot build the discovery filter: ") + strerror(-r));
        sd_bus_message *reply = nullptr;
        r = sd_bus_call(bus_.get(), call, 0, err.get(), &reply);
        message_ptr owned_reply(reply);
        if (r < 0)
            return failed(err, r, "set the discovery filter of adapter " + adapter_);
    }
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    int r = sd_bus_call_method(bus_.get(), bluez_service, adapter_path_.c_str(), bluez_adapter_iface,
                               "StartDiscovery", err.get(), &reply, "");
    message_ptr owned(reply);
    if (r < 0 && !err.has_name("org.bluez.Error.InProgress"))
        return failed(err, r, "start discovery on adapter " + adapter_);
    state_ = state::discovering;
}

void bluez_scanner::start()
{
    try {
        connect();
        load_objects(true);
        start_discovery(true);
    } catch (const bad_message &e) {
        throw source_error(std::string("bluetoothd's answer makes no sense: ") + e.what());
    }
}

void bluez_scanner::resume()
{
    owner_.clear();
    if (!load_objects(false)) {
        if (owner_.empty())
            state_ = state::waiting_for_bluez; // gone again before it answered
        else {
            // A starting bluetoothd publishes its adapters a moment after its name.
            state_ = state::waiting_for_adapter;
            hold_notice("waiting for adapter " + adapter_);
        }
        return;
    }
    start_discovery(false);
    if (state_ == state::discovering) {
        say_held_notice();
        events_.notice("discovery resumed on adapter " + adapter_);
    }
}

void bluez_scanner::stop()
{
    if (!bus_ || state_ != state::discovering || failure_)
        return;
    state_ = state::idle;
    bus_error_holder err;
    sd_bus_message  *call = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &call, bluez_service, adapter_path_.c_str(),
                                           bluez_adapter_iface, "StopDiscovery");
    message_ptr owned(call);
    sd_bus_message *reply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus_.get(), call, stop_timeout_us, err.get(), &reply);
    message_ptr owned_reply(reply);
    if (r < 0)
        events_.notice("could not stop discovery on adapter " + adapter_ + ": " +
                       (err.is_set() ? std::string(err.get()->name) : std::string(strerror(-r))));
}

void bluez_scanner::fetch_device(const std::string &path, scan_device &dev)
{
    bus_error_holder err;
    sd_bus_message  *reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), bluez_service, path.c_str(), properties_iface, "GetAll",
                                     err.get(), &reply, "s", bluez_device_iface);
    message_ptr owned(reply);
    if (r < 0)
        return; // the data still counts, without an address
    device_properties p;
    read_device_properties(reply, p);
    dev = to_device(p, dev);
}

void bluez_scanner::device_update(const char *path, sd_bus_message *m)
{
    device_properties p;
    read_device_properties(m, p);
    const std::string key = path;
    auto              it  = devices_.find(key);
    if (it == devices_.end()) {
        it = devices_.emplace(key, scan_device{}).first;
        if (!p.address)
            fetch_device(key, it->second);
    }
    it->second = to_device(p, it->second);
    for (const std::string &w : p.wrong_types)
        events_.bad_message(std::string("bluetoothd sent ") + path + " with " + w);
    if (p.manufacturer_data.empty() && p.rssi && !it->second.unconfirmed.empty()) {
        const std::vector<manufacturer_entry> heard = std::move(it->second.unconfirmed);
        it->second.unconfirmed.clear();
        for (const manufacturer_entry &entry : heard)
            events_.manufacturer_data(it->second, entry);
        return;
    }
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
        const std::string object = path;
        bool              adapter_back = false;
        read_interfaces(m, [&](const char *iface) {
            if (strcmp(iface, bluez_adapter_iface) == 0 && object == s->adapter_path_) {
                adapter_back = true;
                return false;
            }
            if (strcmp(iface, bluez_device_iface) == 0 && s->is_our_device(object.c_str())) {
                s->device_update(object.c_str(), m);
                return true;
            }
            return false;
        });
        if (adapter_back && s->state_ == state::waiting_for_adapter) {
            // Back before its going was said: neither is.
            if (s->held_notice_.empty())
                s->events_.notice("adapter " + s->adapter_ + " is back");
            else
                s->drop_held_notice();
            s->start_discovery(false);
            if (s->state_ == state::discovering)
                s->events_.notice("discovery resumed on adapter " + s->adapter_);
        }
    });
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
            if (strcmp(iface, bluez_device_iface) == 0)
                s->devices_.erase(object);
            else if (strcmp(iface, bluez_adapter_iface) == 0 && object == s->adapter_path_ &&
                     s->state_ != state::waiting_for_bluez) {
                s->state_ = state::waiting_for_adapter;
                s->devices_.clear();
                s->hold_notice("adapter " + s->adapter_ + " went away; waiting for it to come back");
            }
        }
        check_read(sd_bus_message_exit_container(m), "InterfacesRemoved");
    });
}

int bluez_scanner::on_properties_changed(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        if (!s->from_bluez(m))
            return;
        const char *path  = sd_bus_message_get_path(m);
        const char *iface = nullptr;
        check_read(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &iface), "PropertiesChanged");
        if (path == nullptr)
            return;
        if (strcmp(iface, bluez_device_iface) == 0 && s->is_our_device(path)) {
            s->device_update(path, m);
            return;
        }
        if (strcmp(iface, bluez_adapter_iface) != 0 || s->adapter_path_ != path)
            return;
        adapter_properties p;
        read_adapter_properties(m, p);
        if (!p.powered)
            return;
        if (!*p.powered && s->state_ == state::discovering) {
            s->state_ = state::waiting_for_power;
            s->hold_notice("adapter " + s->adapter_ + " was powered off; waiting for it to be powered on");
        } else if (*p.powered && s->state_ == state::waiting_for_power) {
            s->start_discovery(false);
            if (s->state_ == state::discovering) {
                s->say_held_notice();
                s->events_.notice("discovery resumed on adapter " + s->adapter_);
            }
        }
    });
}

int bluez_scanner::on_name_owner_changed(sd_bus_message *m, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        check_read(sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner), "NameOwnerChanged");
        if (strcmp(name, bluez_service) != 0 || s->state_ == state::idle)
            return;
        if (old_owner[0] != '\0' && s->state_ != state::waiting_for_bluez) {
            s->drop_held_notice();
            s->owner_.clear();
            s->devices_.clear();
            s->state_ = state::waiting_for_bluez;
            s->events_.notice("bluetoothd left the system bus; waiting for it to come back");
        }
        if (new_owner[0] != '\0') {
            s->events_.notice("bluetoothd is back on the system bus");
            s->state_ = state::waiting_for_adapter;
            s->resume();
        }
    });
}

int bluez_scanner::on_disconnected(sd_bus_message *, void *self, sd_bus_error *)
{
    auto *s = static_cast<bluez_scanner *>(self);
    return s->guarded([&] {
        s->state_ = state::idle;
        throw source_error("lost the connection to the system bus");
    });
}

} // namespace cli
