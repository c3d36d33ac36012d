// SPDX-License-Identifier: MIT
// Home Assistant's MQTT discovery: one retained config per reading of a
// device, grouped under one device entry, and one for the gateway itself.
// Which fields get an entity, their names and classes: the field table's
// columns (fields/record_fields.h).
#ifndef OSTRELBLE_CLI_HA_DISCOVERY_H
#define OSTRELBLE_CLI_HA_DISCOVERY_H

#include <string>
#include <utility>
#include <vector>

#include "sinks/mqtt/mqtt_client.h"
#include "core/reading.h"

namespace cli {

struct discovery_settings {
    std::string prefix = "homeassistant";
    std::string availability_topic; // the bridge's online/offline
    std::string gateway_id;         // [a-zA-Z0-9_-] only
    std::string gateway_name;
    double      expire_after_s = 0; // 0: none
};

// Lower-case hex without colons: the form node and object ids allow.
std::string node_id(const address &a);

// Only [a-zA-Z0-9_-]; anything else becomes '_'.
std::string topic_id(const std::string &text);

// (field name, config) for each field of `r` that deserves an entity;
// `state_topic` is where the device's readings go.
std::vector<std::pair<std::string, mqtt_message>> discovery_configs(const reading &r, const std::string &state_topic,
                                                                    const discovery_settings &s);

// The gateway's own device: a connectivity sensor on the availability topic.
mqtt_message gateway_config(const discovery_settings &s, const std::string &version);

// The enum sensor's options: a word for every state the library names
// ("absorption" for its "abs"), then the one for a code without a name.
std::vector<std::string> state_names();

} // namespace cli

#endif
