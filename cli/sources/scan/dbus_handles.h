// SPDX-License-Identifier: MIT
// Owning handles for sd-bus and sd-event objects, so that every early return
// and exception releases them.
#ifndef OSTRELBLE_CLI_DBUS_HANDLES_H
#define OSTRELBLE_CLI_DBUS_HANDLES_H

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <memory>

namespace cli {

// Ties an sd-bus or sd-event reference to a unique_ptr, whose deleter drops it when the handle is
// reset or leaves scope. A handle takes over a reference its holder already owns and adds none, so
// a borrowed pointer, such as the message passed to a callback, must be referenced first.
struct bus_unref {
    // Sends what is still queued before closing; a plain unref could drop the last outgoing
    // messages.
    void operator()(sd_bus *b) const { sd_bus_flush_close_unref(b); }
};
struct message_unref {
    void operator()(sd_bus_message *m) const { sd_bus_message_unref(m); }
};
struct slot_unref {
    // Dropping the last reference also removes the match or pending call behind the slot.
    void operator()(sd_bus_slot *s) const { sd_bus_slot_unref(s); }
};
struct event_unref {
    void operator()(sd_event *e) const { sd_event_unref(e); }
};
struct event_source_unref {
    void operator()(sd_event_source *s) const { sd_event_source_unref(s); }
};

using bus_ptr          = std::unique_ptr<sd_bus, bus_unref>;
using message_ptr      = std::unique_ptr<sd_bus_message, message_unref>;
using slot_ptr         = std::unique_ptr<sd_bus_slot, slot_unref>;
using event_ptr        = std::unique_ptr<sd_event, event_unref>;
using event_source_ptr = std::unique_ptr<sd_event_source, event_source_unref>;

// An sd_bus_error that frees itself.
class bus_error_holder {
public:
    bus_error_holder() = default;
    ~bus_error_holder() { sd_bus_error_free(&e_); }
    // Two copies would free the same strings.
    bus_error_holder(const bus_error_holder &)            = delete;
    bus_error_holder &operator=(const bus_error_holder &) = delete;

    sd_bus_error       *get() { return &e_; }
    const sd_bus_error *get() const { return &e_; }
    bool                is_set() const { return sd_bus_error_is_set(&e_) != 0; }
    bool                has_name(const char *name) const { return sd_bus_error_has_name(&e_, name) != 0; }

private:
    sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

} // namespace cli

#endif
