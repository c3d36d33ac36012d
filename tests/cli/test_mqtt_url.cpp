// SPDX-License-Identifier: MIT
// --mqtt URLs: what is taken from each, and what a refusal says.
#include <gtest/gtest.h>

#include "sinks/mqtt/mqtt_url.h"

namespace {

struct url_case {
    const char *what;
    const char *text;
    const char *error; // nullptr: accepted as below
    bool        tls;
    const char *user;
    const char *host;
    int         port;
};

const url_case cases[] = {
    {"host and port", "mqtt://127.0.0.1:1883", nullptr, false, "", "127.0.0.1", 1883},
    {"TLS and its port", "mqtts://broker", nullptr, true, "", "broker", 8883},
    {"a user, IPv6 and a closing slash", "mqtts://gw@[::1]:8884/", nullptr, true, "gw", "::1", 8884},
    {"a password", "mqtt://gw:secret@host", "--mqtt: no password in the URL", false, "", "", 0},
    {"a path", "mqtt://host/topic", "--mqtt: the URL takes no path", false, "", "", 0},
    {"no host", "mqtt://gw@:1883", "--mqtt: the URL names no host", false, "", "", 0},
    {"a port past 65535", "mqtt://host:65536", "--mqtt: port '65536' is not a number from 1 to 65535", false, "", "",
     0},
    // Found by fuzz_mqtt_url: a port of terminal codes was quoted back, a
    // host of brackets or spaces taken.
    {"a bracket in the host", "mqtt://[[1]", "--mqtt: a host is letters, digits", false, "", "", 0},
    {"a space in the host", "mqtt://exa mple", "--mqtt: a host is letters, digits", false, "", "", 0},
    {"an IPv6 address with its zone", "mqtt://[fe80::1%eth0]:1884", nullptr, false, "", "fe80::1%eth0", 1884},
    {"a port that is no text", "mqtt://host:\x1b[2J", "--mqtt: the port is not a number from 1 to 65535", false, "", "",
     0},
};

TEST(MqttUrl, EachCase)
{
    for (const url_case &c : cases) {
        SCOPED_TRACE(c.what);
        cli::mqtt_url u;
        std::string   error;
        const bool    ok = cli::parse_mqtt_url(c.text, u, error);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(u.tls, c.tls);
        EXPECT_EQ(u.user, c.user);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
    }
}

} // namespace
