// SPDX-License-Identifier: MIT
// The MQTT sink's options, declared once: the real sink and the one of a
// build without libmosquitto both add them, so a config file or script
// that uses them gets the same parse in either build.
#ifndef OSTRELBLE_CLI_MQTT_OPTIONS_H
#define OSTRELBLE_CLI_MQTT_OPTIONS_H

#include <stddef.h>

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Where a broker is and how to log in: the sink's and --mqtt-in's alike.
struct mqtt_connection_options {
    std::string url;
    std::string cafile, certfile, keyfile, password_file, client_id;
};

struct mqtt_options : mqtt_connection_options {
    std::string topic = "ostrelble";
    int         qos   = 1;
    std::string gateway_id; // empty: the host name
    size_t      queue        = 10000;
    double      wait_s       = 10;
    bool        no_discovery = false;
    bool        implausible  = false; // publish readings that cannot be right too
    std::string ha_prefix    = "homeassistant";
    bool        forward      = false; // scan --mqtt-forward: what it hears, undecoded, as receivers' reports
    std::string forward_topic;        // empty: TOPIC/GATEWAY/BTtoMQTT
};

void add_mqtt_options(CLI::App &command, mqtt_options &o);

// --mqtt-in: receivers' reports from a broker, a source of decode.
struct mqtt_in_options : mqtt_connection_options {
    std::vector<std::string> topics{"+/+/BTtoMQTT/#"};
    size_t                   queue = 10000;
};

void add_mqtt_in_options(CLI::App &command, mqtt_in_options &o);

// Only [a-zA-Z0-9_-]: the characters a topic level, a node id and an
// object id all allow.
bool topic_safe(const std::string &text);

} // namespace cli

#endif
