// SPDX-License-Identifier: MIT
// --mqtt-in in a build without libmosquitto: the options exist (a config
// file parses the same) and say why they cannot subscribe.
#include <CLI/CLI.hpp>

#include "core/registry.h"
#include "sinks/mqtt/mqtt_options.h"

namespace cli {

namespace {

class mqtt_in_kind : public source_kind {
public:
    const char             *command() const override { return "decode"; }
    void                    add_options(CLI::App &cmd) override { add_mqtt_in_options(cmd, o_); }
    bool                    selected() const override { return !o_.url.empty(); }
    std::unique_ptr<source> make(const source_context &) override
    {
        throw source_error("--mqtt-in: this ostrelble was built without MQTT (libmosquitto-dev was missing when it "
                           "was configured)",
                           2);
    }

private:
    mqtt_in_options o_;
};

} // namespace

void register_mqtt_in_source(registry &r)
{
    r.add(std::make_unique<mqtt_in_kind>());
}

} // namespace cli
