// SPDX-License-Identifier: MIT
// --mqtt in a tool built without libmosquitto: the same options as the real
// sink (from one declaration), so a config file or script that uses them
// gets a reason instead of "unknown option".
#include <CLI/CLI.hpp>

#include "core/registry.h"
#include "sinks/mqtt/mqtt_options.h"

namespace cli {

namespace {

class mqtt_unavailable_kind : public sink_kind {
public:
    void                  add_options(CLI::App &cmd) override { add_mqtt_options(cmd, o_); }
    bool                  selected() const override { return !o_.url.empty(); }
    bool                  writes_stdout() const override { return false; }
    const char           *option() const override { return "--mqtt"; }
    std::unique_ptr<sink> make(const sink_context &) override
    {
        throw sink_error("--mqtt: this ostrelble was built without MQTT (libmosquitto-dev was not found at "
                         "configure time, or OSTRELBLE_TOOL_MQTT was off)",
                         2);
    }

private:
    mqtt_options o_;
};

} // namespace

void register_mqtt_sink(registry &r)
{
    r.add(std::make_unique<mqtt_unavailable_kind>());
}

} // namespace cli
