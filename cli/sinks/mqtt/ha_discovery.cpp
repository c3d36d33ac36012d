// SPDX-License-Identifier: MIT
#include "sinks/mqtt/ha_discovery.h"
#include "core/hex_text.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "field_units.h"
#include "record_fields.h"

namespace cli {

using fields::entity;
using fields::field;
using fields::field_info;
using fields::field_list;
using fields::record_fields;
using fields::value_kind;

namespace {

using json = nlohmann::ordered_json;

// Who published a config, as Home Assistant's discovery asks for it.
json origin_block(const std::string &version)
{
    json o;
    o["name"]             = "ostrelble";
    o["sw_version"]       = version;
    const std::string url = OSTRELBLE_PROJECT_URL;
    if (!url.empty())
        o["support_url"] = url;
    return o;
}

// The entity's id: object_id (the slug alone) for Home Assistant before
// 2025.10, which ignores default_entity_id; default_entity_id (domain and
// slug) for the versions that no longer honour object_id. Both name the
// same entity ids installations already have.
void entity_ids(json &cfg, const char *domain, const std::string &slug)
{
    cfg["object_id"]         = slug;
    cfg["default_entity_id"] = std::string(domain) + "." + slug;
}

// The gateway's device identifier, and the start of its unique ids and config topics. The id goes
// in unchanged, so it must already be fit for a topic level.
std::string gateway_identifier(const discovery_settings &s)
{
    return "ostrelble_gateway_" + s.gateway_id;
}

std::string lower_address(const address &a)
{
    std::string text = format_address(a);
    // Only the letters change; digits and colons stay, so AA:BB:CC:00:00:01 becomes
    // aa:bb:cc:00:00:01.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A name given to the device wins. Otherwise the type, its first letter raised, is followed by the
// address, so two devices of one type stay apart. The address is read unchecked: r.ad.device must
// be set.
std::string device_name(const reading &r)
{
    if (r.name != nullptr && !r.name->empty())
        return *r.name;
    std::string type = ostrelble_device_type_str(static_cast<ostrelble_device_type>(r.record.record_type));
    if (!type.empty() && type[0] >= 'a' && type[0] <= 'z')
        type[0] = static_cast<char>(type[0] - 'a' + 'A');
    return type + " " + format_address(*r.ad.device);
}

json device_block(const reading &r)
{
    char model[64];
    snprintf(model, sizeof model, "%s (model 0x%04X)",
             ostrelble_device_type_str(static_cast<ostrelble_device_type>(r.record.record_type)),
             static_cast<unsigned>(r.record.model_id));
    json d;
    d["identifiers"]  = json::array({"ostrelble_" + node_id(*r.ad.device)});
    d["connections"]  = json::array({json::array({"mac", lower_address(*r.ad.device)})});
    d["name"]         = device_name(r);
    d["manufacturer"] = "ostrel";
    d["model"]        = model;
    return d; // no via_device: which gateway hears a device is not the device's
}

// The enum's state: the state code as its word, an option for a code
// without one. Home Assistant accepts only a state among the options, and
// --json has no name for such a code, so the template maps the code.
std::string state_template(const std::string &key)
{
    // The opening is four characters long, so a longer text already holds an entry and needs a
    // comma first. Words stand between single quotes unescaped: a word with an apostrophe would
    // break the template.
    std::string t = "{{ {";
    for (int code = 0; code < 256; ++code)
        if (const char *word = fields::state_word(static_cast<uint8_t>(code)))
            t += (t.size() > 4 ? ", " : "") + std::to_string(code) + ": '" + word + "'";
    return t + "}.get(value_json." + key + ", '" + fields::other_state + "') }}";
}

// The entity a field makes from its row's columns, or false for none.
bool entity_of(const field &f, json &cfg)
{
    // cfg is filled only after both checks have passed, so false leaves it as it came. Columns
    // that are null, or a unit without a symbol, leave their key out.
    const field_info &row = *f.row;
    if (row.ha == entity::none)
        return false;
    // Readings a device may not have (a second output, the aux input)
    // get an entity once they show up.
    if (row.ha == entity::once_available && !f.available)
        return false;
    if (row.device_class != nullptr)
        cfg["device_class"] = row.device_class;
    const char *symbol = fields::unit_of(row.unit).symbol;
    if (symbol[0] != '\0')
        cfg["unit_of_measurement"] = symbol;
    if (row.state_class != nullptr)
        cfg["state_class"] = row.state_class;
    if (row.category != nullptr)
        cfg["entity_category"] = row.category;
    if (row.kind == value_kind::number)
        cfg["suggested_display_precision"] = row.decimals;
    if (row.kind == value_kind::text) { // the state's name; its code is the key the template maps
        // The options and the template walk the same codes and share the same fallback word, so
        // whatever the template yields is among the options. This template replaces the plain one
        // that discovery_configs sets.
        cfg["options"]        = state_names();
        cfg["value_template"] = state_template(fields::rows::state.name);
    }
    return true;
}

} // namespace

// Part of unique ids, config topics and device identifiers: another form would make Home Assistant
// see new devices and entities.
std::string node_id(const address &a)
{
    return to_hex(a.data(), a.size());
}

// Works byte by byte, so the length stays and a two-byte UTF-8 character becomes two underscores.
// Different texts may meet: "a b" and "a.b" both give a_b.
std::string topic_id(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            c = '_';
    return out;
}

std::string receiver_id(const std::string &receiver, const discovery_settings &s)
{
    return receiver.empty() ? s.gateway_id : topic_id(receiver);
}

std::string config_topic(const discovery_settings &s, const address &device, const std::string &key)
{
    return s.prefix + "/sensor/ostrelble_" + node_id(device) + "/" + key + "/config";
}

std::vector<std::string> state_names()
{
    std::vector<std::string> names;
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int code = 0; code < 256; ++code)
        if (const char *word = fields::state_word(static_cast<uint8_t>(code)))
            names.push_back(word);
    names.push_back(fields::other_state);
    return names;
}

std::string rssi_source(const reading &r, const discovery_settings &s)
{
    if (!r.ad.several_adapters || r.ad.adapter.empty())
        return s.gateway_id;
    return s.gateway_id + "_" + topic_id(r.ad.adapter);
}

std::vector<std::pair<std::string, mqtt_message>> discovery_configs(const reading &r, const std::string &state_topic,
                                                                    const std::string        &rssi_topic,
                                                                    const discovery_settings &s)
{
    std::vector<std::pair<std::string, mqtt_message>> out;
    if (!r.ad.device)
        return out; // no identity to give an entity
    const std::string node   = node_id(*r.ad.device);
    const json        device = device_block(r);

    // Available while readings come, from whichever gateway: expire_after,
    // not a gateway's will.
    const auto add = [&](const std::string &key, const std::string &title, json cfg) {
        json full;
        full["name"]      = title;
        full["unique_id"] = "ostrelble_" + node + "_" + key;
        entity_ids(full, "sensor", "ostrelble_" + node + "_" + key);
        full["state_topic"] = state_topic;
        if (!cfg.contains("state_topic"))
            full["value_template"] = "{{ value_json." + key + " }}";
        if (s.expire_after_s > 0)
            full["expire_after"] = static_cast<int64_t>(s.expire_after_s + 0.5);
        for (auto &item : cfg.items())
            full[item.key()] = item.value();
        full["device"] = device;
        full["origin"] = origin_block(OSTRELBLE_TOOL_VERSION);
        mqtt_message m;
        m.topic   = config_topic(s, *r.ad.device, key);
        m.payload = full.dump();
        m.qos     = 1;
        m.retain  = true;
        out.emplace_back(key, std::move(m));
    };

    field_list fields;
    record_fields(r.record, fields);
    for (const field &f : fields) {
        json cfg = json::object();
        if (entity_of(f, cfg))
            add(f.name, f.row->title, std::move(cfg));
    }
    const auto rssi = [&](const std::string &id, const std::string &name, const std::string &topic) {
        json cfg;
        cfg["device_class"]        = "signal_strength";
        cfg["unit_of_measurement"] = "dBm";
        cfg["state_class"]         = "measurement";
        cfg["entity_category"]     = "diagnostic";
        cfg["state_topic"]         = topic;
        add("rssi_dbm_" + id, name, std::move(cfg));
    };
    if (r.receivers != nullptr) { // --merge: an entity per receiver, on a topic of its own
        const std::string base = rssi_topic.substr(0, rssi_topic.rfind('/') + 1);
        for (const receiver_signal &x : *r.receivers)
            rssi(receiver_id(x.name, s), "RSSI at " + receiver_id(x.name, s), base + receiver_id(x.name, s));
    } else if (r.ad.rssi_dbm) {
        // With a scan on several adapters, each adapter's own entity.
        const std::string where = rssi_source(r, s);
        rssi(where, "RSSI at " + s.gateway_id + (where != s.gateway_id ? " " + r.ad.adapter : std::string()),
             rssi_topic);
    }
    return out;
}

std::vector<mqtt_message> gateway_configs(const discovery_settings &s, const std::string &version)
{
    json d;
    d["identifiers"]  = json::array({gateway_identifier(s)});
    d["name"]         = s.gateway_name;
    d["manufacturer"] = "ostrelble";
    d["model"]        = "ostrelble gateway";
    d["sw_version"]   = version;
    std::vector<mqtt_message> out;
    const auto                add = [&](const char *component, const std::string &key, const char *title, json cfg) {
        cfg["name"]      = title;
        cfg["unique_id"] = gateway_identifier(s) + "_" + key;
        entity_ids(cfg, component, gateway_identifier(s) + "_" + key);
        cfg["entity_category"] = "diagnostic";
        cfg["device"]          = d;
        cfg["origin"]          = origin_block(version);
        mqtt_message m;
        m.topic   = s.prefix + "/" + component + "/" + gateway_identifier(s) + "/" + key + "/config";
        m.payload = cfg.dump();
        m.qos     = 1;
        m.retain  = true;
        out.push_back(std::move(m));
    };
    json status;
    status["state_topic"]  = s.status_topic;
    status["payload_on"]   = "online";
    status["payload_off"]  = "offline";
    status["device_class"] = "connectivity";
    add("binary_sensor", "status", "Status", std::move(status));
    // The counts go stale with the gateway: they follow its will.
    json rate;
    rate["state_topic"]         = s.stats_topic;
    rate["value_template"]      = "{{ value_json.advertisements_per_s }}";
    rate["unit_of_measurement"] = "1/s";
    rate["state_class"]         = "measurement";
    rate["availability_topic"]  = s.status_topic;
    add("sensor", "advertisements_per_s", "Advertisements per second", std::move(rate));
    json drops;
    drops["state_topic"]        = s.stats_topic;
    drops["value_template"]     = "{{ value_json.dropped }}";
    drops["state_class"]        = "total_increasing";
    drops["availability_topic"] = s.status_topic;
    add("sensor", "dropped", "Queue drops", std::move(drops));
    return out;
}

} // namespace cli
