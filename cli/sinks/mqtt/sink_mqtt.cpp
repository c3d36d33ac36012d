// SPDX-License-Identifier: MIT
// --mqtt URL: each reading as a JSON state message on
// <topic>/<address>/state (the object --json prints), this gateway's RSSI of
// it on <topic>/<address>/rssi/<gateway>, Home Assistant discovery configs
// for each device the first time it is decoded, and the gateway's own
// availability on <topic>/gateway/<gateway>/status ("offline" is the will)
// with its counts on <topic>/gateway/<gateway>/stats.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "core/interrupt.h"
#include "core/messages.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "record_fields.h"
#include "sinks/json_text.h"
#include "sinks/mqtt/ha_discovery.h"
#include "sinks/mqtt/mqtt_client.h"
#include "sinks/mqtt/mqtt_connection.h"
#include "sinks/mqtt/mqtt_options.h"
#include "sinks/reading_json.h"
#include "sources/receiver_json.h"

namespace cli {

using fields::field;
using fields::field_list;
using fields::record_fields;

namespace {

constexpr double stats_every_s = 10; // the gateway's counts, while readings or idle calls come

// The buffer starts zeroed and its last byte is never offered to gethostname(), so even a
// truncated name is terminated. A failure or an empty name gives "localhost".
std::string host_name()
{
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return "localhost";
    return buf;
}

class mqtt_sink : public sink {
public:
    mqtt_sink(const mqtt_settings &s, const mqtt_options &o, const discovery_settings &d, const sink_context &ctx)
        : client_(s), options_(o), discovery_(d), live_(s.live), stats_(ctx.stats), max_devices_(ctx.max_devices)
    {
        forward_topic_   = !o.forward_topic.empty() ? o.forward_topic : o.topic + "/" + d.gateway_id + "/BTtoMQTT";
        offline_.topic   = d.status_topic;
        offline_.payload = "offline";
        offline_.retain  = true;
    }

    void begin() override
    {
        if (!live_)
            catch_interrupts(); // Ctrl-C ends the input and still says what the broker did not get
        if (!options_.no_discovery) {
            int i = 0;
            for (mqtt_message &m : gateway_configs(discovery_, OSTRELBLE_TOOL_VERSION))
                client_.keep("gateway " + std::to_string(i++), std::move(m));
        }
        client_.start();
        stats_at_      = std::chrono::steady_clock::now();
        stats_decoded_ = stats_ != nullptr ? stats_->decoded() : 0;
    }

    void write(const reading &r) override
    {
        // Noise from a wrong key would reach every dashboard and history.
        if (!r.plausible && !options_.implausible) {
            ++withheld_;
            return;
        }
        const std::string address = r.ad.device ? format_address(*r.ad.device) : std::string("unknown");
        if (!options_.no_discovery && r.ad.device)
            announce(r);
        mqtt_message m;
        m.topic   = options_.topic + "/" + address + "/state";
        m.payload = std::string(json_.format(r));
        m.qos     = options_.qos;
        m.reading = true;
        client_.publish(std::move(m));
        // Not readings of their own: they go with the state or not at all.
        if (r.receivers != nullptr && r.ad.device) {
            for (const receiver_signal &x : *r.receivers)
                publish_rssi(address, receiver_id(x.name, discovery_), x.rssi_dbm);
        } else if (r.ad.rssi_dbm && r.ad.device) {
            publish_rssi(address, rssi_source(r, discovery_), *r.ad.rssi_dbm);
        }
        stats();
    }

    bool listens() const override { return options_.forward; }

    // Ours only: the rest is of no use to a decoder. Neither key nor name
    // is in a report; news of the moment, not kept while the broker is away.
    void heard(const advertisement &ad) override
    {
        if (ad.data.size() < 2 || (ad.data[0] | ad.data[1] << 8) != OSTRELBLE_COMPANY_ID)
            return;
        mqtt_message m;
        m.topic     = forward_topic_ + "/" + (ad.device ? node_id(*ad.device) : std::string("undecoded"));
        m.payload   = format_receiver_json(ad, std::string());
        m.qos       = 0;
        m.transient = true;
        client_.publish(std::move(m));
        ++forwarded_;
    }

    // Statistics come first, so that a message they queue leaves with this same flush.
    void flush() override
    {
        stats();
        client_.flush();
    }

    // finish() has to come before counts(): only then does every reading have its final fate. A
    // one-shot run with losses ends in an error with exit code 1; a live run leaves them to
    // summary().
    void end() override
    {
        client_.finish(offline_);
        const mqtt_counts c = client_.counts();
        if (!live_ && c.dropped + c.undelivered != 0) {
            failed_ = true; // said once, by the error
            throw sink_error(counts_text(c), 1);
        }
    }

    // A device gone from the keys: an empty retained config removes each of
    // its entities from Home Assistant (and from the broker's retained set),
    // so no ghost stays. The others are announced again with their next
    // reading, for a name that changed; unchanged configs are not sent again.
    void keys_changed(const std::vector<address> &removed) override
    {
        for (const address &a : removed) {
            const auto it = configured_.find(a);
            if (it == configured_.end())
                continue;
            for (const std::string &key : it->second) {
                mqtt_message clear;
                clear.topic  = config_topic(discovery_, a, key);
                clear.qos    = 1;
                clear.retain = true;
                client_.keep(clear.topic, std::move(clear));
            }
            ++cleared_;
        }
        configured_.clear();
    }

    void counters(std::vector<sink_counter> &out) const override
    {
        const mqtt_counts c = client_.counts();
        out.push_back({"ostrelble_mqtt_dropped_total", "Readings dropped from the full MQTT queue", c.dropped});
        out.push_back(
            {"ostrelble_mqtt_undelivered_total", "Readings the broker refused or never acknowledged", c.undelivered});
    }

    std::string summary() const override
    {
        const mqtt_counts c = client_.counts();
        // Interrupted, even a run without readings says so (it waited for
        // the broker, most likely).
        std::string s = failed_ || (c.readings == 0 && !interrupted()) ? std::string() : counts_text(c);
        if (withheld_ != 0)
            s += std::string(s.empty() ? "mqtt: " : ", ") + std::to_string(withheld_) +
                 " readings that cannot be right not published (--mqtt-implausible publishes them)";
        if (forwarded_ != 0)
            s += std::string(s.empty() ? "mqtt: " : ", ") + std::to_string(forwarded_) +
                 " advertisements forwarded undecoded";
        if (cleared_ != 0)
            s += std::string(s.empty() ? "mqtt: " : ", ") + std::to_string(cleared_) +
                 " devices removed from the keys had their discovery configs cleared";
        if (undiscovered_ != 0)
            s += std::string(s.empty() ? "mqtt: " : ", ") + std::to_string(undiscovered_) + " devices beyond " +
                 std::to_string(max_devices_) + " (--max-devices) got no discovery config";
        return s;
    }

private:
    static std::string counts_text(const mqtt_counts &c)
    {
        std::string s = "mqtt: " + std::to_string(c.readings) + " readings: " + std::to_string(c.published) +
                        " published, " + std::to_string(c.dropped) + " dropped from the full queue (--mqtt-queue), " +
                        std::to_string(c.undelivered) + " not delivered";
        if (c.too_large != 0)
            s += " (" + std::to_string(c.too_large) + " larger than the broker's maximum packet size)";
        return s;
    }

    void publish_rssi(const std::string &address, const std::string &receiver, int dbm)
    {
        mqtt_message rssi;
        rssi.topic   = options_.topic + "/" + address + "/rssi/" + receiver;
        rssi.payload = std::to_string(dbm);
        rssi.qos     = 0;
        client_.publish(std::move(rssi));
    }

    // The gateway's counts, every stats_every_s while readings or the
    // pipeline's idle calls come.
    void stats()
    {
        if (options_.no_discovery)
            return;
        const auto   now     = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - stats_at_).count();
        if (elapsed < stats_every_s)
            return;
        const uint64_t    decoded = stats_ != nullptr ? stats_->decoded() : 0;
        const mqtt_counts c       = client_.counts();
        // Two decimals: a rate, not a measurement.
        const double rate = std::round(static_cast<double>(decoded - stats_decoded_) / elapsed * 100.0) / 100.0;
        ordered_json j;
        j["advertisements_per_s"] = rate;
        j["merged"]               = stats_ != nullptr ? stats_->merged() : 0;
        j["readings"]             = c.readings;
        j["published"]            = c.published;
        j["dropped"]              = c.dropped;
        j["undelivered"]          = c.undelivered;
        add_watchdog_stats(j);
        mqtt_message m;
        m.topic     = discovery_.stats_topic;
        m.payload   = json_dump(j);
        m.qos       = 0;
        m.transient = true;
        client_.publish(std::move(m));
        stats_at_      = now;
        stats_decoded_ = decoded;
    }

    // The scan's watchdog, from its first step on: "watchdog_discovery_restarts":1.
    void add_watchdog_stats(ordered_json &j) const
    {
        if (stats_ == nullptr)
            return;
        for (const auto &k : stats_->source_steps()) {
            std::string key = "watchdog_" + std::string(k.first);
            std::replace(key.begin(), key.end(), ' ', '_');
            j[key] = k.second;
        }
    }

    // Configs for a new device, and for readings it did not have before.
    void announce(const reading &r)
    {
        auto it = configured_.find(*r.ad.device);
        if (it == configured_.end()) {
            if (configured_.size() >= max_devices_) {
                ++undiscovered_;
                return;
            }
            it = configured_.emplace(*r.ad.device, std::set<std::string>()).first;
        } else if (!has_new_fields(r, it->second)) {
            return;
        }
        const std::string address     = format_address(*r.ad.device);
        const std::string state_topic = options_.topic + "/" + address + "/state";
        const std::string rssi_topic  = options_.topic + "/" + address + "/rssi/" + rssi_source(r, discovery_);
        for (auto &entry : discovery_configs(r, state_topic, rssi_topic, discovery_)) {
            if (!it->second.insert(entry.first).second)
                continue;
            const std::string key = entry.second.topic;
            client_.keep(key, std::move(entry.second));
        }
    }

    bool has_new_fields(const reading &r, const std::set<std::string> &known) const
    {
        if (r.receivers != nullptr) {
            for (const receiver_signal &x : *r.receivers)
                if (known.count("rssi_dbm_" + receiver_id(x.name, discovery_)) == 0)
                    return true;
        } else if (r.ad.rssi_dbm && known.count("rssi_dbm_" + rssi_source(r, discovery_)) == 0) {
            return true;
        }
        field_list fields;
        record_fields(r.record, fields);
        for (const field &f : fields)
            if (f.row->ha != fields::entity::none && f.available && known.count(f.name) == 0)
                return true;
        return false;
    }

    mqtt_client                              client_;
    reading_json                             json_;
    mqtt_options                             options_;
    discovery_settings                       discovery_;
    bool                                     live_;
    const pipeline                          *stats_;       // read on the pipeline's thread only
    size_t                                   max_devices_; // discovery entries kept; more devices get states only
    mqtt_message                             offline_;
    std::map<address, std::set<std::string>> configured_;
    uint64_t                                 undiscovered_ = 0;
    uint64_t                                 withheld_     = 0; // not plausible, not published
    uint64_t                                 cleared_      = 0; // devices whose configs SIGHUP took back
    uint64_t                                 forwarded_    = 0;
    std::string                              forward_topic_;
    bool                                     failed_ = false; // end() reported the losses
    std::chrono::steady_clock::time_point    stats_at_;
    uint64_t                                 stats_decoded_ = 0;
};

class mqtt_kind : public sink_kind {
public:
    void        add_options(CLI::App &cmd) override { add_mqtt_options(cmd, o_); }
    bool        selected() const override { return !o_.url.empty(); }
    bool        writes_stdout() const override { return false; }
    const char *option() const override { return "--mqtt"; }
    bool        works_without_keys() const override { return o_.forward; }

    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        mqtt_settings s;
        std::string   error, warning;
        if (!connection_settings(o_, "--mqtt", s, warning, error))
            throw sink_error(error, 2);
        if (!warning.empty())
            warn(warning);
        for (const std::string *prefix : {&o_.topic, &o_.ha_prefix})
            if (prefix->empty() || prefix->find_first_of("+#") != std::string::npos)
                throw sink_error("--mqtt-topic and --ha-prefix must be non-empty topics without + or #", 2);
        if (o_.forward_topic.find_first_of("+#") != std::string::npos)
            throw sink_error("--mqtt-forward-topic must be a topic without + or #", 2);
        // The host name's first label: "pi-garage" of "pi-garage.lan".
        std::string gateway = o_.gateway_id;
        if (gateway.empty()) {
            const std::string host = host_name();
            gateway                = topic_id(host.substr(0, host.find('.')));
        }
        s.client_id = !o_.client_id.empty() ? o_.client_id : "ostrelble-" + gateway + "-" + std::to_string(getpid());
        s.queue     = o_.queue;
        s.wait_s    = o_.wait_s;
        s.live      = ctx.live;

        discovery_settings d;
        d.prefix         = o_.ha_prefix;
        d.status_topic   = o_.topic + "/gateway/" + gateway + "/status";
        d.stats_topic    = o_.topic + "/gateway/" + gateway + "/stats";
        d.gateway_id     = gateway;
        d.gateway_name   = "ostrelble gateway " + gateway;
        d.expire_after_s = ctx.stale_s;

        s.will.topic    = d.status_topic;
        s.will.payload  = "offline";
        s.will.qos      = 1;
        s.will.retain   = true;
        s.birth         = s.will;
        s.birth.payload = "online";
        if (!o_.no_discovery)
            s.rebirth_topic = o_.ha_prefix + "/status";
        return std::make_unique<mqtt_sink>(s, o_, d, ctx);
    }

private:
    mqtt_options o_;
};

} // namespace

// Adds the sink kind to `r`, which takes ownership of it.
void register_mqtt_sink(registry &r)
{
    r.add(std::make_unique<mqtt_kind>());
}

} // namespace cli
