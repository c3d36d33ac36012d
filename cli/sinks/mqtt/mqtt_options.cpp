// SPDX-License-Identifier: MIT
#include "sinks/mqtt/mqtt_options.h"

#include <CLI/CLI.hpp>

namespace cli {

// Declares the command-line options of the MQTT sink and of the MQTT source on a CLI11 command,
// and tests names that go into topics. CLI11 writes each parsed value straight into the options
// struct it was handed, so that struct must outlive the parse. The defaults shown in the help are
// read from the struct at the time of the call. Only ranges and the gateway name are checked
// during the parse; topics are left to the sink's make().
bool topic_safe(const std::string &text)
{
    // The loop below would accept an empty string, and an empty name would make an empty topic
    // level.
    if (text.empty())
        return false;
    // Plain ASCII ranges, so the locale has no say and each byte of a UTF-8 letter is refused, as
    // are '/', '+', '#' and '.'.
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void add_mqtt_options(CLI::App &cmd, mqtt_options &o)
{
    const char *group = "MQTT";
    // A non-empty URL is what makes either sink kind report itself as selected; without it the
    // other options here have no effect.
    cmd.add_option("--mqtt", o.url,
                   "Publish to this broker: mqtt://[USER@]HOST[:PORT] or mqtts://... (password from "
                   "--mqtt-password-file, OSTRELBLE_MQTT_PASSWORD or the service credential mqtt-password)")
        ->type_name("URL")
        ->group(group);
    // No check here: the sink's make() refuses an empty prefix and one with + or #, but a '/' may
    // stand in it.
    cmd.add_option("--mqtt-topic", o.topic, "Topic prefix: PREFIX/ADDRESS/state, PREFIX/gateway/ID/status")
        ->capture_default_str()
        ->type_name("PREFIX")
        ->group(group);
    // Both ends count, so 0, 1 and 2 pass. RSSI, stats and forwarded messages go out at 0 whatever
    // is set here.
    cmd.add_option("--mqtt-qos", o.qos, "QoS of the state messages")
        ->capture_default_str()
        ->check(CLI::Range(0, 2))
        ->group(group);
    cmd.add_option("--mqtt-password-file", o.password_file, "File whose first line is the broker password")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mqtt-cafile", o.cafile, "CA certificate for mqtts:// (default: the system's)")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mqtt-cert", o.certfile, "Client certificate for mqtts://")->type_name("FILE")->group(group);
    cmd.add_option("--mqtt-key", o.keyfile, "Private key of the client certificate")->type_name("FILE")->group(group);
    cmd.add_option("--mqtt-client-id", o.client_id, "MQTT client id (default: ostrelble-GATEWAY-PID)")->group(group);
    // No default is captured because the field is empty until make() fills in the first label of
    // the host name.
    cmd.add_option("--gateway-id", o.gateway_id,
                   "This gateway's name in topics and Home Assistant, of letters, digits, _ and - "
                   "(default: the host name)")
        ->type_name("ID")
        ->check([](const std::string &v) {
            // For CLI11 an empty string from a check means the value is accepted; other text is
            // the error it reports.
            return topic_safe(v) ? std::string() : std::string("only letters, digits, _ and - are allowed");
        })
        ->group(group);
    // At least 1, so 0 is a parse error and not a queue that holds nothing.
    cmd.add_option("--mqtt-queue", o.queue, "Readings kept while the broker is away or behind; the oldest go first")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000))
        ->type_name("N")
        ->group(group);
    // The field is a double: 0 and fractions such as 0.5 are accepted, negative values are not.
    cmd.add_option("--mqtt-wait", o.wait_s,
                   "How long a run waits for the broker at its start and to deliver at its end")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber)
        ->type_name("SECONDS")
        ->group(group);
    // This also stops the gateway's periodic counts and leaves the sink's rebirth topic unset.
    cmd.add_flag("--no-discovery", o.no_discovery, "No Home Assistant discovery configs")->group(group);
    cmd.add_flag("--mqtt-implausible", o.implausible,
                 "Publish readings that cannot be right as well (a state without a name: the key may be wrong), "
                 "marked \"plausible\": false")
        ->group(group);
    // Other commands reject these two options as unknown, and o.forward stays false there, so the
    // sink does not ask to hear raw advertisements.
    if (cmd.get_name() == "scan") {
        cmd.add_flag("--mqtt-forward", o.forward,
                     "Also publish every advertisement of the company heard, undecoded, as a receiver's JSON "
                     "report for a decoder elsewhere (--mqtt-in); needs no key, and no key goes out")
            ->group(group);
        // Empty unless given; the sink's constructor then builds it. With topic "ostrelble" and
        // gateway "pi" it is ostrelble/pi/BTtoMQTT, which the filter +/+/BTtoMQTT/# matches.
        cmd.add_option("--mqtt-forward-topic", o.forward_topic,
                       "Where --mqtt-forward publishes: PREFIX/ADDRESS (default: TOPIC/GATEWAY/BTtoMQTT, which "
                       "--mqtt-in's default filter takes)")
            ->type_name("PREFIX")
            ->group(group);
    }
    // Besides the discovery topics it gives the topic PREFIX/status, which the sink uses as its
    // rebirth topic.
    cmd.add_option("--ha-prefix", o.ha_prefix, "Home Assistant's discovery prefix")
        ->capture_default_str()
        ->type_name("PREFIX")
        ->group(group);
}

void add_mqtt_in_options(CLI::App &cmd, mqtt_in_options &o)
{
    const char *group = "Receivers over MQTT";
    cmd.add_option("--mqtt-in", o.url,
                   "Decode receivers' JSON reports from this broker, as --mqtt takes it (the password from "
                   "--mqtt-in-password-file, else as --mqtt's); runs until stopped")
        ->type_name("URL")
        ->group(group);
    // Bound to a vector, so each use adds a filter; filters given by the user replace the default
    // one instead of joining it.
    cmd.add_option("--mqtt-in-topic", o.topics,
                   "Topic filter to subscribe to; repeatable. The receiver is the report's 'receiver', else "
                   "the topic level before BTtoMQTT, else the topic without its last level")
        ->capture_default_str()
        ->type_name("FILTER")
        ->group(group);
    cmd.add_option("--mqtt-in-password-file", o.password_file, "File whose first line is that broker's password")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mqtt-in-cafile", o.cafile, "CA certificate for mqtts:// (default: the system's)")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mqtt-in-cert", o.certfile, "Client certificate for mqtts://")->type_name("FILE")->group(group);
    cmd.add_option("--mqtt-in-key", o.keyfile, "Private key of the client certificate")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mqtt-in-client-id", o.client_id, "MQTT client id (default: ostrelble-in-HOST-PID)")->group(group);
    cmd.add_option("--mqtt-in-queue", o.queue,
                   "Reports kept between the broker and the decoder; when it is full the oldest go, counted")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000))
        ->type_name("N")
        ->group(group);
}

} // namespace cli
