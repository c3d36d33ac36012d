// SPDX-License-Identifier: MIT
// --mqtt in a tool built without libmosquitto: the option is there, so a
// config file or script that uses it gets a reason instead of "unknown
// option".
#include <CLI/CLI.hpp>

#include "core/registry.h"

namespace cli {

namespace {

class mqtt_unavailable_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--mqtt", url_, "Publish to an MQTT broker (not in this build: libmosquitto was missing)")
            ->type_name("URL");
    }
    bool                  selected() const override { return !url_.empty(); }
    bool                  writes_stdout() const override { return false; }
    const char           *option() const override { return "--mqtt"; }
    std::unique_ptr<sink> make(const sink_context &) override
    {
        throw sink_error("--mqtt: this ostrelble was built without MQTT (libmosquitto-dev was not found at "
                         "configure time, or OSTRELBLE_TOOL_MQTT was off)",
                         2);
    }

private:
    std::string url_;
};

} // namespace

void register_mqtt_sink(registry &r)
{
    r.add(std::make_unique<mqtt_unavailable_kind>());
}

} // namespace cli
