// SPDX-License-Identifier: MIT
// mqtt://[user@]host[:port] and mqtts://...: where the broker is. The URL
// never carries a password: that comes from the environment or a file.
#ifndef OSTRELBLE_CLI_MQTT_URL_H
#define OSTRELBLE_CLI_MQTT_URL_H

#include <string>

namespace cli {

struct mqtt_url {
    bool        tls = false;
    std::string user; // empty: none
    std::string host;
    int         port = 1883;
};

// False with `error` set (never quoting a password) when `text` is not one.
bool parse_mqtt_url(const std::string &text, mqtt_url &out, std::string &error);

} // namespace cli

#endif
