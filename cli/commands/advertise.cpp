// SPDX-License-Identifier: MIT
// `ostrelble advertise SCENARIO`: one device of a scenario on the air,
// through BlueZ's LEAdvertisingManager1: a broadcast (non-connectable)
// advertisement with the device's manufacturer data, new values and a new
// nonce every interval, until the duration ends or SIGINT/SIGTERM. The
// controller sends from its own address, not the scenario's.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/scenario.h"
#include "core/advertisement.h"
#include "core/command.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/registry.h"
#include "sources/scan_options.h"

#ifdef OSTRELBLE_HAVE_SD_BUS
#  include "sources/scan/dbus_handles.h"
#endif

namespace cli {

namespace {

// Plays one scenario device through bluetoothd. run() reads the scenario, picks the device and
// applies the overrides; advertise() then offers an object on the system bus, registers it and
// refills current_ at each interval. bluetoothd fetches the data through the property getters,
// which run inside serve(), on the same thread as the loop, so the shared members need no lock.
// current_ must be filled before the registration, because the getters may be called before it is
// answered. A build without sd-bus checks the scenario and then refuses.
const char advertise_footer[] = R"(
Broadcasts one device of a scenario file (the first, or --device ADDRESS or
NAME) through bluetoothd: a non-connectable advertisement carrying its
manufacturer data, with new values and a new nonce every interval of the
device, until the scenario's duration (--duration; 0: until SIGINT or SIGTERM)
ends. A second adapter, or a second machine, then stands in for the device in
front of a gateway. The scenario's address is not the one on the air: the
kernel sends a broadcast from a random address, a new one with every change,
so the gateway needs the device's key without an address (--key KEY); with
--connectable it goes out from the adapter's own address, for a key file line
of that address (ostrelble simulate SCENARIO --keys, the address replaced).

Limits: legacy advertising data holds 31 bytes, so flags (3), the structure's
header (2) and 26 bytes of manufacturer data: every layout fits (at most 25).
bluetoothd sends each change to the controller as it comes; intervals under a
second are allowed, but scanners deduplicate and report a device about once a
second or less. The advertising interval on air is the controller's default
unless bluetoothd runs with experimental features (-E), which let it take the
device's interval. Needs bluetoothd 5.50 or later and the right to use the
adapter (root or group bluetooth).

Example:
  sudo ostrelble advertise examples/scenarios/van.json --adapter hci1 --device roof-solar

Exit status: 0 when the duration ended or a signal stopped it, 2 when the
scenario cannot be read or bluetoothd refuses the advertisement.)";

const char ad_interface[] = "org.bluez.LEAdvertisement1";
// Registering, signalling a change and unregistering must all name this same path, since it is how
// bluetoothd identifies the advertisement.
const char ad_path[]      = "/org/ostrelble/advertisement0";

#ifdef OSTRELBLE_HAVE_SD_BUS
// %g leaves out trailing zeros: 1.0 prints as 1 and 0.5 as 0.5.
std::string seconds_text(double s)
{
    char text[32];
    snprintf(text, sizeof text, "%g", s);
    return text;
}
#endif

bool read_text(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    // An empty file sets failbit on s, not on in, so it counts as read and gives empty text for
    // the parser to judge.
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// An instance is good for one run: answered_, released_, refusal_ and changes_ are not reset.
// sd-bus holds its address as the callbacks' self, so it must stay in place while the bus is in
// use.
class advertise_command : public command_kind {
public:
    const char *name() const override { return "advertise"; }
    const char *help() const override
    {
        return "Broadcast a scenario's device live through BlueZ (Linux), new values every interval";
    }

    void add_options(CLI::App &cmd) override
    {
        cmd.footer(advertise_footer);
        cmd.add_option("SCENARIO", path_, "Scenario file (JSON), as simulate reads it")->required();
        cmd.add_option("--device", device_, "The scenario's device to play, by address or name (default: the first)")
            ->type_name("DEVICE");
        cmd.add_option("--adapter", adapter_, "Bluetooth adapter to advertise with (default: hci0)")
            ->type_name("NAME")
            ->check([](const std::string &v) {
                // An empty string tells CLI11 that the value is accepted. The name later becomes
                // the last element of an object path.
                return valid_adapter_name(v) ? std::string() : std::string("expected an adapter name such as hci0");
            });
        cmd.add_option("--duration", duration_text_,
                       "Advertise this long instead of the scenario's duration "
                       "(90s, 15m, 24h; 0: until stopped)")
            ->type_name("DURATION")
            ->check([](const std::string &v) {
                double s = 0;
                // Zero passes, as it means endless. run() relies on this check when it parses the
                // text again without looking at the result.
                return parse_duration(v, s) && s >= 0 ? std::string() : std::string("expected a duration");
            });
        cmd.add_flag("--now", now_, "Start at the current time instead of the scenario's start");
        cmd.add_flag("--connectable", connectable_,
                     "Advertise as a connectable peripheral, from the adapter's own address (broadcasts go out "
                     "from a new random address with each change)");
    }

    int run(const redactor &) override
    {
        std::string text, error;
        scenario    sc;
        if (!read_text(path_, text)) {
            say(path_ + ": " + strerror(errno));
            return 2;
        }
        if (!parse_scenario(text, sc, error)) {
            say(path_ + ": " + error);
            return 2;
        }
        size_t which = 0;
        if (!device_.empty()) {
            address    a{};
            // Text that parses as an address is compared with addresses only, so a device whose
            // name looks like an address is not found by that name.
            const bool by_address = parse_address(device_, a);
            // The size serves as the mark for not found. The loop runs to the end, so of several
            // matches the last is taken.
            which                 = sc.devices.size();
            for (size_t i = 0; i < sc.devices.size(); ++i)
                if ((by_address && sc.devices[i].address == a) || (!by_address && sc.devices[i].name == device_))
                    which = i;
            if (which == sc.devices.size()) {
                say(path_ + ": no device " + device_);
                return 2;
            }
        }
        if (!duration_text_.empty())
            parse_duration(duration_text_, sc.duration_s);
        // Widened before the multiplication, since present-day seconds times 1000000 do not fit 32
        // bits.
        if (now_)
            sc.start_us = static_cast<int64_t>(time(nullptr)) * 1000000;
        return advertise(sc, which);
    }

private:
#ifdef OSTRELBLE_HAVE_SD_BUS
    // The object bluetoothd reads: its properties, and Release.
    static int get_type(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *self,
                        sd_bus_error *)
    {
        // The vtable gives offset 0 for each property, so self is exactly the pointer passed to
        // sd_bus_add_object_vtable, the command itself.
        return sd_bus_message_append(reply, "s",
                                     static_cast<advertise_command *>(self)->connectable_ ? "peripheral" : "broadcast");
    }

    // Builds a dictionary with one entry: array, entry, key, variant, bytes. Each step runs only
    // if the one before succeeded, and the first negative result is returned, which makes the
    // property read fail.
    static int get_manufacturer_data(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                                     void *self, sd_bus_error *)
    {
        const std::vector<uint8_t> &adv = static_cast<advertise_command *>(self)->current_;
        int                         r   = sd_bus_message_open_container(reply, 'a', "{qv}");
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'e', "qv");
        if (r >= 0)
            r = sd_bus_message_append(reply, "q", static_cast<uint16_t>(0x02E1));
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'v', "ay");
        // The first two bytes are left out because the entry's key already gives the company
        // identifier; 25 bytes of manufacturer data give an array of 23. current_ must hold at
        // least 2 bytes, or the unsigned subtraction wraps.
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', adv.data() + 2, adv.size() - 2);
        // Closes from the inside out: the variant, the entry, then the array.
        for (int i = 0; i < 3 && r >= 0; ++i)
            r = sd_bus_message_close_container(reply);
        return r;
    }

    static int get_interval(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *self,
                            sd_bus_error *)
    {
        const double ms = static_cast<advertise_command *>(self)->interval_s_ * 1000;
        // Serves both MinInterval and MaxInterval, so the range asked for is a single value. An
        // interval of 1 s gives 1000 ms, 0.005 s is raised to 20 and 60 s is cut to 10240; the
        // pace at which new values are made does not change.
        return sd_bus_message_append(reply, "u", static_cast<uint32_t>(std::clamp(ms, 20.0, 10240.0)));
    }

    static int on_release(sd_bus_message *m, void *self, sd_bus_error *)
    {
        // Only sets the flag; the main loop sees it at its next done() check and then skips
        // unregistering.
        static_cast<advertise_command *>(self)->released_ = true;
        return sd_bus_reply_method_return(m, "");
    }

    static int on_registered(sd_bus_message *m, void *self, sd_bus_error *)
    {
        auto *me      = static_cast<advertise_command *>(self);
        // Set for an acceptance and a refusal alike; a non-empty refusal_ tells them apart.
        me->answered_ = true;
        if (sd_bus_message_is_method_error(m, nullptr)) {
            const sd_bus_error *e = sd_bus_message_get_error(m);
            // Copied, because the error's strings belong to the message and go with it.
            me->refusal_ = std::string(e->name) + (e->message != nullptr ? std::string(": ") + e->message : "");
        }
        return 0;
    }

    // Serves the bus until `until` (CLOCK_MONOTONIC µs) or a condition.
    template <class Done> int serve(sd_bus *bus, uint64_t until, Done done)
    {
        // Returns 0 for a met condition, a signal and a timeout alike, so callers look at their
        // own flags to learn which it was. Negative values are bus errors.
        for (;;) {
            if (done() || interrupted())
                return 0;
            int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return r;
            // sd_bus_process handles at most one message a call. Going round until it has nothing
            // left keeps queued work from waiting behind a sleep, and done() is checked after each
            // message.
            if (r > 0)
                continue;
            const uint64_t now = monotonic_us();
            if (now >= until)
                return 0;
            const uint64_t wait = std::min<uint64_t>(until - now, 200000); // a signal is seen soon
            r                   = sd_bus_wait(bus, wait);
            // A signal may cut the wait short with EINTR; that is no bus error, and the next round
            // checks interrupted().
            if (r < 0 && r != -EINTR)
                return r;
        }
    }

    // The monotonic clock keeps the schedule steady when the system time is set. 5 s and 250000000
    // ns give 5250000.
    static uint64_t monotonic_us()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
    }

    int advertise(scenario &sc, size_t which)
    {
        // Static, as sd-bus keeps referring to the table while the object exists. ManufacturerData
        // needs the EMITS_CHANGE flag for the change signal sent in the loop; the other properties
        // stay as they were at registration.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Release", "", "", on_release, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("Type", "s", get_type, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ManufacturerData", "a{qv}", get_manufacturer_data, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("MinInterval", "u", get_interval, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("MaxInterval", "u", get_interval, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END,
        };
        scenario_player  player(sc);
        scenario_device &d = sc.devices[which];
        interval_s_        = d.interval_s;
        std::string error;
        // The reading for time 0 is made before the bus is opened, so the getter has data from the
        // start and a device that cannot be encoded fails early.
        if (!player.advertisement(which, 0, current_, error)) {
            say(path_ + ": " + error);
            return 2;
        }
        sd_bus *raw = nullptr;
        int     r   = sd_bus_open_system(&raw);
        if (r < 0) {
            say(std::string("cannot connect to the system bus: ") + strerror(-r));
            return 2;
        }
        // Declared before the slots, so it is destroyed after them on every return path.
        bus_ptr      bus(raw);
        sd_bus_slot *object = nullptr;
        r                   = sd_bus_add_object_vtable(bus.get(), &object, ad_path, ad_interface, vtable, this);
        if (r < 0) {
            say(std::string("cannot offer the advertisement on the bus: ") + strerror(-r));
            return 2;
        }
        slot_ptr          object_slot(object);
        const std::string adapter_path = "/org/bluez/" + (adapter_.empty() ? std::string("hci0") : adapter_);
        sd_bus_slot      *call         = nullptr;
        // Asynchronous: bluetoothd reads our properties before it answers.
        r = sd_bus_call_method_async(bus.get(), &call, "org.bluez", adapter_path.c_str(),
                                     "org.bluez.LEAdvertisingManager1", "RegisterAdvertisement", on_registered, this,
                                     "oa{sv}", ad_path, 0);
        if (r < 0) {
            say(std::string("cannot ask bluetoothd to advertise: ") + strerror(-r));
            return 2;
        }
        slot_ptr call_slot(call);
        catch_interrupts();
        // The wait also does the work: the getters that bluetoothd calls before answering are
        // served in here. It lasts 30 s at most.
        r = serve(bus.get(), monotonic_us() + 30000000, [&] { return answered_; });
        if (r < 0 || !answered_ || !refusal_.empty()) {
            say("bluetoothd did not take the advertisement on " + adapter_path.substr(11) + ": " +
                (r < 0        ? std::string(strerror(-r))
                 : !answered_ ? std::string("no answer")
                              : refusal_));
            return 2;
        }
        // substr(11) cuts off "/org/bluez/", which is 11 characters long, and leaves the adapter
        // name.
        say("advertising " + format_address(d.address) + (d.name.empty() ? "" : " (" + d.name + ")") + " on " +
            adapter_path.substr(11) + " every " + seconds_text(d.interval_s) + " s; stop with Ctrl-C");
        // Taken after the registration, so the time bluetoothd needed to answer does not shorten
        // the run.
        const uint64_t start   = monotonic_us();
        const bool     endless = sc.duration_s == 0;
        for (uint64_t k = 1;; ++k) {
            // Deadlines are counted from the start, not from the previous round, so small delays
            // do not add up.
            const double   t     = static_cast<double>(k) * d.interval_s;
            // With an interval of 10 s and a duration of 25 s, new values go out at 10 and 20; the
            // third round has t = 30, is the last and waits only until 25. A duration of 20 s ends
            // at 20 without another change.
            const bool     last  = !endless && t >= sc.duration_s;
            const uint64_t until = start + static_cast<uint64_t>((last ? sc.duration_s : t) * 1e6);
            r                    = serve(bus.get(), until, [&] { return released_; });
            if (r < 0) {
                say(std::string("the system bus: ") + strerror(-r));
                return 2;
            }
            if (last || released_ || interrupted())
                break;
            // Leaves the loop instead of returning, so the advertisement is still unregistered
            // below.
            if (!player.advertisement(which, t, current_, error)) {
                say(path_ + ": " + error);
                break;
            }
            // bluetoothd reads the property again and hands the controller the new data.
            sd_bus_emit_properties_changed(bus.get(), ad_path, ad_interface, "ManufacturerData", nullptr);
            ++changes_;
        }
        // After a Release bluetoothd no longer has the advertisement, so there is nothing to
        // unregister.
        if (!released_)
            sd_bus_call_method(bus.get(), "org.bluez", adapter_path.c_str(), "org.bluez.LEAdvertisingManager1",
                               "UnregisterAdvertisement", nullptr, nullptr, "o", ad_path);
        // The first reading went out with the registration and is not in changes_, hence the 1
        // added.
        say("advertised " + std::to_string(changes_ + 1) + " readings" +
            (released_ ? "; bluetoothd released the advertisement" : ""));
        // Being released by bluetoothd counts as a failure, unlike the end of the duration or a
        // signal.
        return released_ ? 2 : 0;
    }
#else
    // Takes the same arguments as the sd-bus version, so run() is shared and a faulty scenario is
    // still reported first.
    int advertise(scenario &, size_t)
    {
        say("this ostrelble is built without live scanning (sd-bus; Debian: libsystemd-dev), so it cannot "
            "advertise through BlueZ either");
        return 2;
    }
#endif

    std::string          path_, device_, adapter_, duration_text_;
    bool                 now_ = false, connectable_ = false;
    // Refilled by the loop between calls to serve() and read by the getter during them.
    std::vector<uint8_t> current_;
    // The device's interval in seconds, copied here because the getter is given only the command.
    double               interval_s_ = 1;
    bool                 answered_ = false, released_ = false;
    std::string          refusal_;
    uint64_t             changes_ = 0;
};

} // namespace

void register_advertise_command(registry &r)
{
    r.add(std::make_unique<advertise_command>());
}

} // namespace cli
