// SPDX-License-Identifier: MIT
// Home Assistant's MQTT discovery: one retained config per reading of a
// device, grouped under one device entry, and a device for each gateway.
// A device's configs are the same from every gateway that hears it, so
// several gateways may announce it; its entities turn unavailable by
// expire_after, not by a gateway's will, so one gateway stopping leaves
// them to the others.
// Which fields get an entity, their names and classes: the field table's
// columns (fields/record_fields.h).
#ifndef OSTRELBLE_CLI_HA_DISCOVERY_H
#define OSTRELBLE_CLI_HA_DISCOVERY_H

#include <string>
#include <utility>
#include <vector>

#include "core/reading.h"
#include "sinks/mqtt/mqtt_client.h"

namespace cli {

struct discovery_settings {
    std::string prefix = "homeassistant";
    std::string status_topic; // the gateway's online/offline
    std::string stats_topic;  // the gateway's counts and rates
    std::string gateway_id;   // [a-zA-Z0-9_-] only
    std::string gateway_name;
    double      expire_after_s = 0; // 0: none
};

// Lower-case hex without colons: the form node and object ids allow.
std::string node_id(const address &a);

// Only [a-zA-Z0-9_-]; anything else becomes '_'.
std::string topic_id(const std::string &text);

// A receiver's name as topics and ids take it; this gateway for none.
std::string receiver_id(const std::string &receiver, const discovery_settings &s);

// Where the config of a device's entity `key` (a field name) is retained.
std::string config_topic(const discovery_settings &s, const address &device, const std::string &key);

// Where an RSSI was measured, for its topic and entity: the gateway, and
// with a scan on several adapters the adapter too ("pi_hci1"), since each
// hears the device at its own strength. One adapter keeps the gateway's
// name alone, as before adapters were counted.
std::string rssi_source(const reading &r, const discovery_settings &s);

// (field name, config) for each field of `r` that deserves an entity;
// `state_topic` is where the device's readings go, `rssi_topic` where this
// gateway's RSSI of it goes (an entity per rssi_source: each hears it at
// its own strength).
std::vector<std::pair<std::string, mqtt_message>> discovery_configs(const reading &r, const std::string &state_topic,
                                                                    const std::string        &rssi_topic,
                                                                    const discovery_settings &s);

// The gateway's own device: connected (on its status topic), advertisements
// per second and queue drops (on its stats topic).
std::vector<mqtt_message> gateway_configs(const discovery_settings &s, const std::string &version);

// The enum sensor's options: a word for every state the library names
// ("absorption" for its "abs"), then the one for a code without a name.
std::vector<std::string> state_names();

} // namespace cli

#endif
