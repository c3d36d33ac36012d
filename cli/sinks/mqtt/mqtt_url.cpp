// SPDX-License-Identifier: MIT
#include "sinks/mqtt/mqtt_url.h"

#include <stdlib.h>

#include <algorithm>

namespace cli {

// Splits a broker URL into TLS flag, user, host and port, or explains in error why it cannot. It
// works from the outside in: scheme, trailing slash, user before '@', then host and port, whose
// characters and range are checked last. The parts gather in a local copy, so out changes only on
// success, and error is written only on failure.
bool parse_mqtt_url(const std::string &text, mqtt_url &out, std::string &error)
{
    mqtt_url    u;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        u.tls  = true;
        u.port = 8883;
        rest   = text.substr(8);
    } else {
        error = "--mqtt: the URL must start with mqtt:// or mqtts://";
        return false;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('/') != std::string::npos) {
        error = "--mqtt: the URL takes no path; use --mqtt-topic for the topic prefix";
        return false;
    }
    // The last '@' divides, so a user name may itself contain one: a@b@host gives user a@b.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        u.user = rest.substr(0, at);
        rest   = rest.substr(at + 1);
        // A colon here would start a password. The message leaves the text out so that it does not
        // end up on a screen or in a log.
        if (u.user.find(':') != std::string::npos) {
            error = "--mqtt: no password in the URL; set OSTRELBLE_MQTT_PASSWORD or use --mqtt-password-file";
            return false;
        }
        if (u.user.empty()) {
            error = "--mqtt: empty user name before @";
            return false;
        }
    }
    std::string port;
    // For [::1]:1883 the bracket closes at index 4, the host is the three characters ::1 and the
    // port is what follows index 5.
    if (!rest.empty() && rest[0] == '[') { // [::1]:1883
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "--mqtt: unclosed [ in the host";
            return false;
        }
        u.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                error = "--mqtt: expected :PORT after ]";
                return false;
            }
            port = rest.substr(close + 2);
            if (port.empty()) {
                error = "--mqtt: empty port";
                return false;
            }
        }
    } else {
        // The first colon ends the host, so an IPv6 address needs brackets: fe80::1 becomes host
        // fe80 with port ":1", which the port check refuses.
        const size_t colon = rest.find(':');
        u.host             = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                error = "--mqtt: empty port";
                return false;
            }
        }
    }
    if (u.host.empty()) {
        error = "--mqtt: the URL names no host";
        return false;
    }
    // A name or an address, IPv6 with its zone: nothing a resolver would
    // read otherwise, nor a message show as something else.
    const auto host_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':' || c == '%';
    };
    if (!std::all_of(u.host.begin(), u.host.end(), host_char)) {
        error = "--mqtt: a host is letters, digits, '.', '-' and '_', or an IPv6 address in [ ]";
        return false;
    }
    // Without a port the scheme's default stays: 1883, or 8883 for mqtts.
    if (!port.empty()) {
        char      *end = nullptr;
        const long p   = strtol(port.c_str(), &end, 10);
        // strtol by itself would take leading blanks, a sign and trailing text, so the first
        // character must be a digit and the parse must reach the end. An overflowing number comes
        // back as LONG_MAX and fails the range test.
        if (*end != '\0' || port[0] < '0' || port[0] > '9' || p < 1 || p > 65535) {
            // Quoted only when printable: a message is no way to a terminal.
            const bool printable = std::all_of(port.begin(), port.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
            error                = "--mqtt: " + (printable ? "port '" + port + "'" : std::string("the port")) +
                    " is not a number from 1 to 65535";
            return false;
        }
        u.port = static_cast<int>(p);
    }
    out = u;
    return true;
}

} // namespace cli
