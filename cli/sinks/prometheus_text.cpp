// SPDX-License-Identifier: MIT
#include "sinks/prometheus_text.h"

#include <stdint.h>

#include "core/reading_time.h"
#include "field_units.h"
#include "number_text.h"

namespace cli {

using fields::field;
using fields::number_form;
using fields::unit_info;
using fields::unit_of;
using fields::value_kind;

namespace {

// A field in base units: its rounded steps times the unit's factor, with
// the unit's extra decimals, so 85.5 % is 0.855 exactly.
std::string base_value(const field &f, const unit_info &u)
{
    // The value stays an integer count of steps as long as it can, which keeps binary rounding out
    // of the text. A field that is not a number kind is used as it is, with no decimals.
    char    buf[fields::max_number_text];
    int64_t steps    = f.integer;
    int     decimals = 0;
    if (f.kind == value_kind::number) {
        decimals = f.decimals;
        // Without a step count for this number, the scaling is done in floating point instead.
        if (!fields::steps_of(f.number, decimals, steps))
            return fields::number_text(f.number * static_cast<double>(u.base_factor), decimals + u.base_decimals,
                                       number_form::shortest);
    }
    // Tested before multiplying, since signed overflow is undefined. Beyond the limit the product
    // is formed as a double, and dividing by the step scale puts the decimals back.
    const int64_t limit = INT64_MAX / u.base_factor;
    if (steps > limit || steps < -limit)
        return fields::number_text(static_cast<double>(steps) * static_cast<double>(u.base_factor) /
                                       fields::step_scale(decimals),
                                   decimals + u.base_decimals, number_form::shortest);
    // Extra decimals move the point and leave the digits alone: 855 steps with one decimal, a
    // factor of 1 and two extra decimals give 0.855.
    return std::string(
        buf, fields::put_steps(buf, steps * u.base_factor, decimals + u.base_decimals, number_form::shortest));
}

} // namespace

// Escapes what would end or break a quoted label value: a backslash or quote gets a backslash in
// front and is then appended itself, while a newline is replaced by the two characters \n.
std::string prometheus_label_value(const std::string &s)
{
    std::string out;
    for (const char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Packs the address into one integer, first byte highest, so that numeric order is address order;
// render() unpacks it the same way. Readings without a device share the single key unknown.
uint64_t prometheus_table::key_of(const reading &r)
{
    if (!r.ad.device)
        return unknown;
    uint64_t k = 0;
    for (const uint8_t b : *r.ad.device)
        k = k << 8 | b;
    return k;
}

// Keeps the latest reading of each device. order_ lists the same keys as devices_, most recently
// seen first, and each entry holds its own position in that list; the two must change together.
void prometheus_table::add(const reading &r, clock::time_point now)
{
    const uint64_t where = key_of(r);
    auto           found = devices_.find(where);
    if (found == devices_.end()) {
        // Only a new device can push one out, and it is the one unseen the longest.
        if (devices_.size() >= max_devices_) {
            devices_.erase(order_.back());
            order_.pop_back();
            ++evicted_;
        }
        order_.push_front(where);
        found               = devices_.emplace(where, device_entry{}).first;
        found->second.order = order_.begin();
    } else if (found->second.order != order_.begin()) {
        // splice moves the node without copying it, so the iterator stored in the entry stays
        // valid.
        order_.splice(order_.begin(), order_, found->second.order);
    }
    device_entry &e = found->second;
    e.seen          = now;
    e.record        = r.record;
    if (r.name == nullptr)
        e.name.clear();
    else if (e.name != *r.name)
        e.name = *r.name;
    // Overwritten even when this reading has no RSSI, so an old signal strength is not shown
    // beside newer values.
    e.rssi_dbm = r.ad.rssi_dbm;
    e.time_us  = reading_time_us(r.ad);
}

// Forgets devices not seen for more than stale seconds; zero or less turns this off. It relies on
// add() getting times that do not run backwards.
void prometheus_table::drop_stale(double stale, clock::time_point now)
{
    // The longest unseen are at the back of the order.
    while (stale > 0 && !order_.empty()) {
        const auto oldest = devices_.find(order_.back());
        // An entry exactly stale seconds old stays. The first one young enough ends the loop, as
        // those before it in the order were seen later.
        if (std::chrono::duration<double>(now - oldest->second.seen).count() <= stale)
            break;
        devices_.erase(oldest);
        order_.pop_back();
    }
}

// Builds the Prometheus text in two passes, because the format wants the lines of one metric
// together while the table is held by device: first the series are collected by metric name, then
// each group is written under its HELP and TYPE. An empty table gives an empty string.
std::string prometheus_table::render() const
{
    // Metric name -> its help text and its series, one line a device, the
    // devices in address order.
    struct metric {
        std::string help;
        std::string series;
    };
    std::map<std::string, metric> metrics;
    const auto series = [&metrics](const std::string &name, const char *help, const std::string &labels,
                                   const std::string &value) {
        metric &m = metrics[name];
        if (m.help.empty())
            m.help = help;
        m.series += name + labels + " " + value + "\n";
    };
    fields::field_list fields;
    for (const auto &d : devices_) {
        const device_entry &e = d.second;
        address             a{};
        // Reverses key_of(): in a six-byte address the first byte comes from a shift by 40, the
        // last from a shift by 0.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<uint8_t>(d.first >> (8 * (a.size() - 1 - i)));
        const std::string labels = "{address=\"" + (d.first == unknown ? std::string("unknown") : format_address(a)) +
                                   "\",name=\"" + prometheus_label_value(e.name) + "\",type=\"" +
                                   prometheus_label_value(ostrelble_device_type_str(e.record.type)) + "\"}";
        fields::record_fields(e.record, fields);
        for (const field &f : fields) {
            // A value the device did not report gets no line at all, so it cannot be mistaken for
            // a zero.
            if (f.row->metric == nullptr || !f.available)
                continue;
            const unit_info &u    = unit_of(f.row->unit);
            std::string      name = std::string("ostrelble_") + f.row->metric;
            std::string      help = f.row->title;
            if (u.base_suffix != nullptr) {
                name += std::string("_") + u.base_suffix;
                help += std::string(", ") + u.base_suffix;
            }
            series(name, help.c_str(), labels, base_value(f, u));
        }
        if (e.rssi_dbm)
            series("ostrelble_rssi_dbm", "Received signal strength, dBm", labels, fields::int_text(*e.rssi_dbm));
        // The count of microseconds is printed with six decimals and never passes through a
        // double: 1234567 becomes 1.234567.
        char seen[fields::max_number_text]; // microseconds as seconds, every digit kept
        series("ostrelble_last_seen_timestamp_seconds", "When the device's last reading was received", labels,
               std::string(seen, fields::put_steps(seen, e.time_us, 6, number_form::shortest)));
    }
    std::string text;
    for (const auto &m : metrics) {
        text += "# HELP " + m.first + " " + m.second.help + "\n";
        text += "# TYPE " + m.first + " gauge\n";
        text += m.second.series;
    }
    return text;
}

} // namespace cli
