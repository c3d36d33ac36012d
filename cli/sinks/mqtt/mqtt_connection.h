// SPDX-License-Identifier: MIT
// From the options of a broker connection (--mqtt's, --mqtt-in's) to the
// client's settings: the URL, the password from its file, the environment or
// the service credential, the TLS files.
#ifndef OSTRELBLE_CLI_MQTT_CONNECTION_H
#define OSTRELBLE_CLI_MQTT_CONNECTION_H

#include <string>

#include "sinks/mqtt/mqtt_client.h"
#include "sinks/mqtt/mqtt_options.h"

namespace cli {

// `option` names the options in messages ("--mqtt", "--mqtt-in"). False
// with `error` set (exit 2); `warning` gets what to say about the password
// file (loose permissions).
bool connection_settings(const mqtt_connection_options &o, const std::string &option, mqtt_settings &s,
                         std::string &warning, std::string &error);

} // namespace cli

#endif
