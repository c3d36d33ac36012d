// SPDX-License-Identifier: MIT
#include "sinks/mqtt/mqtt_connection.h"

#include <stdlib.h>
#include <unistd.h>

#include "keys/secret_file.h"

namespace cli {

namespace {

// Settings are built in one pass that stops at the first problem: the URL is parsed first because
// later checks need its user and TLS flag, then one password source is chosen, then the TLS files
// are checked and copied.
constexpr char password_env[] = "OSTRELBLE_MQTT_PASSWORD";

} // namespace

bool connection_settings(const mqtt_connection_options &o, const std::string &option, mqtt_settings &s,
                         std::string &warning, std::string &error)
{
    if (!parse_mqtt_url(o.url, s.url, error))
        return false;
    // The first source present wins, with no falling back if it fails. A variable set to nothing
    // still counts as present, so the credential is then not looked at.
    if (!o.password_file.empty()) {
        if (!read_secret_file(o.password_file, s.password, error, warning)) {
            error = option + "-password-file: " + error;
            return false;
        }
    } else if (const char *env = getenv(password_env)) {
        s.password = env;
    } else if (const char *creds = getenv("CREDENTIALS_DIRECTORY")) {
        // A service handed the password over as the credential
        // mqtt-password; without one, the broker takes anonymous clients.
        const std::string path = std::string(creds) + "/mqtt-password";
        if (access(path.c_str(), F_OK) == 0) {
            // A warning about the credential is discarded; only the password file's reaches the
            // caller.
            std::string ignored;
            if (!read_secret_file(path, s.password, error, ignored)) {
                error = "the credential mqtt-password: " + error;
                return false;
            }
        }
    }
    if (!s.password.empty() && s.url.user.empty()) {
        error = option + ": a password needs a user: mqtt://USER@HOST";
        return false;
    }
    // A key given alone passes here but fails the pairing check below.
    if (!s.url.tls && (!o.cafile.empty() || !o.certfile.empty())) {
        error = option + "-cafile and " + option + "-cert need an mqtts:// URL";
        return false;
    }
    if (o.certfile.empty() != o.keyfile.empty()) {
        error = option + "-cert and " + option + "-key go together";
        return false;
    }
    // Copied only after every check, whereas a failed call may already have filled in the URL and
    // password.
    s.cafile   = o.cafile;
    s.certfile = o.certfile;
    s.keyfile  = o.keyfile;
    return true;
}

} // namespace cli
