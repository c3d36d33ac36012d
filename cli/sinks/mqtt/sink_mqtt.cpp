// SPDX-License-Identifier: MIT
// --mqtt URL: each reading as a JSON state message on
// <topic>/<address>/state (the object --json prints), Home Assistant
// discovery configs for each device the first time it is decoded, and the
// gateway's availability on <topic>/bridge/status ("offline" is the will).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <map>
#include <set>

#include "sinks/mqtt/ha_discovery.h"
#include "sinks/mqtt/mqtt_client.h"
#include "sinks/reading_json.h"
#include "record_fields.h"
#include "core/messages.h"
#include "core/registry.h"
#include "keys/secret_file.h"

namespace cli {

using fields::field;
using fields::field_list;
using fields::record_fields;

namespace {

constexpr char password_env[] = "OSTRELBLE_MQTT_PASSWORD";
constexpr size_t max_devices  = 4096; // discovery entries kept; more devices get states only

std::string host_name()
{
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return "localhost";
    return buf;
}

struct mqtt_options {
    std::string url;
    std::string topic     = "ostrelble";
    int         qos       = 1;
    std::string cafile, certfile, keyfile, password_file, client_id;
    size_t      queue     = 10000;
    double      wait_s    = 10;
    bool        no_discovery = false;
    std::string ha_prefix = "homeassistant";
};

class mqtt_sink : public sink {
public:
    mqtt_sink(const mqtt_settings &s, const mqtt_options &o, const discovery_settings &d)
        : client_(s), options_(o), discovery_(d), live_(s.live)
    {
        offline_.topic   = d.availability_topic;
        offline_.payload = "offline";
        offline_.retain  = true;
    }

    void begin() override
    {
        if (!options_.no_discovery)
            client_.keep("gateway", gateway_config(discovery_, OSTRELBLE_TOOL_VERSION));
        client_.start();
    }

    void write(const reading &r) override
    {
        const std::string address = r.ad.device ? format_address(*r.ad.device) : std::string("unknown");
        if (!options_.no_discovery && r.ad.device)
            announce(r);
        mqtt_message m;
        m.topic   = options_.topic + "/" + address + "/state";
        m.payload = std::string(json_.format(r));
        m.qos     = options_.qos;
        client_.publish(std::move(m));
    }

    void end() override
    {
        client_.finish(offline_);
        const uint64_t dropped = client_.dropped(), undelivered = client_.undelivered();
        if (!live_ && dropped + undelivered != 0) {
            failed_ = true; // said once, by the error
            throw sink_error(problem(dropped, undelivered), 1);
        }
    }

    void counters(std::vector<sink_counter> &out) const override
    {
        out.push_back({"ostrelble_mqtt_dropped_total", "Readings dropped from the full MQTT queue", client_.dropped()});
    }

    std::string summary() const override
    {
        std::string s = failed_ ? std::string() : problem(client_.dropped(), client_.undelivered());
        if (undiscovered_ != 0)
            s += std::string(s.empty() ? "mqtt: " : ", ") + std::to_string(undiscovered_) +
                 " devices beyond " + std::to_string(max_devices) + " got no discovery config";
        return s;
    }

private:
    static std::string problem(uint64_t dropped, uint64_t undelivered)
    {
        if (dropped + undelivered == 0)
            return std::string();
        return "mqtt: " + std::to_string(dropped) + " readings dropped while the broker was away (--mqtt-queue), " +
               std::to_string(undelivered) + " not delivered at the end";
    }

    // Configs for a new device, and for readings it did not have before.
    void announce(const reading &r)
    {
        auto it = configured_.find(*r.ad.device);
        if (it == configured_.end()) {
            if (configured_.size() >= max_devices) {
                ++undiscovered_;
                return;
            }
            it = configured_.emplace(*r.ad.device, std::set<std::string>()).first;
        } else if (!has_new_fields(r, it->second)) {
            return;
        }
        const std::string state_topic = options_.topic + "/" + format_address(*r.ad.device) + "/state";
        for (auto &entry : discovery_configs(r, state_topic, discovery_)) {
            if (!it->second.insert(entry.first).second)
                continue;
            const std::string key = entry.second.topic;
            client_.keep(key, std::move(entry.second));
        }
    }

    static bool has_new_fields(const reading &r, const std::set<std::string> &known)
    {
        if (r.ad.rssi_dbm && known.count("rssi_dbm") == 0)
            return true;
        field_list fields;
        record_fields(r.record, fields);
        for (const field &f : fields)
            if (f.row->ha != fields::entity::none && f.available && known.count(f.name) == 0)
                return true;
        return false;
    }

    mqtt_client                               client_;
    reading_json                              json_;
    mqtt_options                              options_;
    discovery_settings                        discovery_;
    bool                                      live_;
    mqtt_message                              offline_;
    std::map<address, std::set<std::string>> configured_;
    uint64_t                                  undiscovered_ = 0;
    bool                                      failed_       = false; // end() reported the losses
};

class mqtt_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        const char *group = "MQTT";
        cmd.add_option("--mqtt", o_.url,
                       "Publish to this broker: mqtt://[USER@]HOST[:PORT] or mqtts://... (password from "
                       "OSTRELBLE_MQTT_PASSWORD or --mqtt-password-file)")
            ->type_name("URL")
            ->group(group);
        cmd.add_option("--mqtt-topic", o_.topic, "Topic prefix: PREFIX/ADDRESS/state, PREFIX/bridge/status")
            ->capture_default_str()
            ->type_name("PREFIX")
            ->group(group);
        cmd.add_option("--mqtt-qos", o_.qos, "QoS of the state messages")
            ->capture_default_str()
            ->check(CLI::Range(0, 2))
            ->group(group);
        cmd.add_option("--mqtt-password-file", o_.password_file, "File whose first line is the broker password")
            ->type_name("FILE")
            ->group(group);
        cmd.add_option("--mqtt-cafile", o_.cafile, "CA certificate for mqtts:// (default: the system's)")
            ->type_name("FILE")
            ->group(group);
        cmd.add_option("--mqtt-cert", o_.certfile, "Client certificate for mqtts://")->type_name("FILE")->group(group);
        cmd.add_option("--mqtt-key", o_.keyfile, "Private key of the client certificate")->type_name("FILE")->group(group);
        cmd.add_option("--mqtt-client-id", o_.client_id, "MQTT client id (default: ostrelble-HOST-PID)")
            ->group(group);
        cmd.add_option("--mqtt-queue", o_.queue, "Readings kept while the broker is away; the oldest go first")
            ->capture_default_str()
            ->check(CLI::Range(1, 10000000))
            ->type_name("N")
            ->group(group);
        cmd.add_option("--mqtt-wait", o_.wait_s,
                       "How long a run waits for the broker at its start and to deliver at its end")
            ->capture_default_str()
            ->check(CLI::NonNegativeNumber)
            ->type_name("SECONDS")
            ->group(group);
        cmd.add_flag("--no-discovery", o_.no_discovery, "No Home Assistant discovery configs")->group(group);
        cmd.add_option("--ha-prefix", o_.ha_prefix, "Home Assistant's discovery prefix")
            ->capture_default_str()
            ->type_name("PREFIX")
            ->group(group);
    }
    bool        selected() const override { return !o_.url.empty(); }
    bool        writes_stdout() const override { return false; }
    const char *option() const override { return "--mqtt"; }

    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        mqtt_settings s;
        std::string   error;
        if (!parse_mqtt_url(o_.url, s.url, error))
            throw sink_error(error, 2);
        if (!o_.password_file.empty()) {
            std::string warning;
            if (!read_secret_file(o_.password_file, s.password, error, warning))
                throw sink_error("--mqtt-password-file: " + error, 2);
            if (!warning.empty())
                warn(warning);
        } else if (const char *env = getenv(password_env)) {
            s.password = env;
        }
        if (!s.password.empty() && s.url.user.empty())
            throw sink_error("--mqtt: a password needs a user: mqtt://USER@HOST", 2);
        if (!s.url.tls && (!o_.cafile.empty() || !o_.certfile.empty()))
            throw sink_error("--mqtt-cafile and --mqtt-cert need an mqtts:// URL", 2);
        if (o_.certfile.empty() != o_.keyfile.empty())
            throw sink_error("--mqtt-cert and --mqtt-key go together", 2);
        for (const std::string *prefix : {&o_.topic, &o_.ha_prefix})
            if (prefix->empty() || prefix->find_first_of("+#") != std::string::npos)
                throw sink_error("--mqtt-topic and --ha-prefix must be non-empty topics without + or #", 2);
        const std::string host = host_name();
        s.cafile               = o_.cafile;
        s.certfile             = o_.certfile;
        s.keyfile              = o_.keyfile;
        s.client_id            = !o_.client_id.empty() ? o_.client_id
                                                       : "ostrelble-" + topic_id(host) + "-" + std::to_string(getpid());
        s.qos                  = o_.qos;
        s.queue                = o_.queue;
        s.wait_s               = o_.wait_s;
        s.live                 = ctx.live;

        discovery_settings d;
        d.prefix             = o_.ha_prefix;
        d.availability_topic = o_.topic + "/bridge/status";
        d.gateway_id         = topic_id(host);
        d.gateway_name       = "ostrelble gateway on " + host;
        d.expire_after_s     = ctx.stale_s;

        s.will.topic   = d.availability_topic;
        s.will.payload = "offline";
        s.will.qos     = 1;
        s.will.retain  = true;
        s.birth        = s.will;
        s.birth.payload = "online";
        if (!o_.no_discovery)
            s.rebirth_topic = o_.ha_prefix + "/status";
        return std::make_unique<mqtt_sink>(s, o_, d);
    }

private:
    mqtt_options o_;
};

} // namespace

void register_mqtt_sink(registry &r)
{
    r.add(std::make_unique<mqtt_kind>());
}

} // namespace cli
