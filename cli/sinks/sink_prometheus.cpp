// SPDX-License-Identifier: MIT
// --prometheus FILE: the latest reading of every device in the text format
// of the node exporter's textfile collector, names in base units
// (ostrelble_battery_voltage_volts{address="..",name="..",type=".."}).
// Rewritten atomically (a temporary file, then rename) at most once a
// second and at the end; devices not heard from for --stale are dropped.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/reading_time.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/stale_option.h"
#include "field_units.h"
#include "number_text.h"
#include "record_fields.h"

namespace cli {

using fields::field;
using fields::field_list;
using fields::number_form;
using fields::record_fields;
using fields::unit_info;
using fields::unit_of;
using fields::value_kind;

namespace {

using steady = std::chrono::steady_clock;

struct metric_meta {
    std::string help;
};

struct device_entry {
    std::string                   labels; // {address="..",...}
    std::map<std::string, std::string> values; // metric name -> value as text
    steady::time_point            seen;
};

std::string label_value(const std::string &s)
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

// A field in base units: its rounded steps times the unit's factor, with
// the unit's extra decimals, so 85.5 % is 0.855 exactly.
std::string base_value(const field &f, const unit_info &u)
{
    char    buf[fields::max_number_text];
    int64_t steps    = f.integer;
    int     decimals = 0;
    if (f.kind == value_kind::number) {
        decimals = f.decimals;
        if (!fields::steps_of(f.number, decimals, steps))
            return fields::number_text(f.number * static_cast<double>(u.base_factor), decimals + u.base_decimals,
                                       number_form::shortest);
    }
    const int64_t limit = INT64_MAX / u.base_factor;
    if (steps > limit || steps < -limit)
        return fields::number_text(static_cast<double>(steps) * static_cast<double>(u.base_factor) /
                                       fields::step_scale(decimals),
                                   decimals + u.base_decimals, number_form::shortest);
    return std::string(buf, fields::put_steps(buf, steps * u.base_factor, decimals + u.base_decimals,
                                              number_form::shortest));
}

class prometheus_sink : public sink {
public:
    explicit prometheus_sink(std::string path) : path_(std::move(path)) {}

    void write(const reading &r) override
    {
        const std::string address = r.ad.device ? format_address(*r.ad.device) : std::string("unknown");
        device_entry     &e       = devices_[address];
        e.seen                    = steady::now();
        e.labels = "{address=\"" + address + "\",name=\"" + label_value(r.name != nullptr ? *r.name : std::string()) +
                   "\",type=\"" + label_value(ostrelble_device_type_str(r.record.type)) + "\"}";
        e.values.clear();
        record_fields(r.record, fields_);
        for (const field &f : fields_) {
            if (f.row->metric == nullptr || !f.available)
                continue;
            const unit_info &u    = unit_of(f.row->unit);
            std::string      name = std::string("ostrelble_") + f.row->metric;
            std::string      help = f.row->title;
            if (u.base_suffix != nullptr) {
                name += std::string("_") + u.base_suffix;
                help += std::string(", ") + u.base_suffix;
            }
            e.values[name]   = base_value(f, u);
            meta_[name].help = help;
        }
        if (r.ad.rssi_dbm) {
            e.values["ostrelble_rssi_dbm"] = fields::int_text(*r.ad.rssi_dbm);
            meta_["ostrelble_rssi_dbm"].help = "Received signal strength, dBm";
        }
        char seen[fields::max_number_text]; // microseconds as seconds, every digit kept
        e.values["ostrelble_last_seen_timestamp_seconds"] =
            std::string(seen, fields::put_steps(seen, reading_time_us(r.ad), 6, number_form::shortest));
        meta_["ostrelble_last_seen_timestamp_seconds"].help = "When the device's last reading was received";
        dirty_ = true;
        maybe_write();
    }

    void flush() override { maybe_write(); }

    void end() override
    {
        write_file();
        if (failures_ != 0)
            throw sink_error("--prometheus: " + std::to_string(failures_) + " writes of " + path_ + " failed", 1);
    }

private:
    void maybe_write()
    {
        const auto now = steady::now();
        // With --stale, a quiet second still rewrites: a device may have gone stale.
        const bool aging = stale_seconds() > 0 && !devices_.empty();
        if ((dirty_ || aging) && now - last_write_ >= std::chrono::seconds(1))
            write_file();
    }

    std::string render()
    {
        const double stale = stale_seconds();
        const auto   now   = steady::now();
        for (auto it = devices_.begin(); it != devices_.end();) {
            if (stale > 0 && std::chrono::duration<double>(now - it->second.seen).count() > stale)
                it = devices_.erase(it);
            else
                ++it;
        }
        std::string text;
        for (const auto &m : meta_) {
            std::string series;
            for (const auto &d : devices_) {
                const auto v = d.second.values.find(m.first);
                if (v != d.second.values.end())
                    series += m.first + d.second.labels + " " + v->second + "\n";
            }
            if (series.empty())
                continue;
            text += "# HELP " + m.first + " " + m.second.help + "\n";
            text += "# TYPE " + m.first + " gauge\n";
            text += series;
        }
        return text;
    }

    void write_file()
    {
        last_write_ = steady::now();
        dirty_      = false;
        const std::string text = render();
        const std::string tmp  = path_ + ".tmp";
        const int         fd   = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string       error;
        if (fd < 0) {
            error = tmp + ": " + strerror(errno);
        } else {
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = tmp + ": " + strerror(errno);
                    break;
                }
                done += static_cast<size_t>(n);
            }
            if (close(fd) != 0 && error.empty())
                error = tmp + ": " + strerror(errno);
            if (error.empty() && rename(tmp.c_str(), path_.c_str()) != 0)
                error = path_ + ": " + strerror(errno);
            if (!error.empty())
                unlink(tmp.c_str());
        }
        if (!error.empty()) {
            ++failures_;
            if (error != last_error_)
                say("--prometheus: " + error);
            last_error_ = error;
        }
    }

    std::string                         path_;
    std::map<std::string, device_entry> devices_;
    std::map<std::string, metric_meta>  meta_;
    field_list                          fields_;
    steady::time_point                  last_write_{};
    bool                                dirty_    = false;
    uint64_t                            failures_ = 0;
    std::string                         last_error_;
};

class prometheus_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--prometheus", path_,
                       "Keep FILE in the node exporter's textfile format (rewritten at most once a second)")
            ->type_name("FILE");
        add_stale_option(cmd);
    }
    bool        selected() const override { return !path_.empty(); }
    bool        writes_stdout() const override { return false; }
    const char *option() const override { return "--prometheus"; }
    std::unique_ptr<sink> make(const sink_context &) override { return std::make_unique<prometheus_sink>(path_); }

private:
    std::string path_;
};

} // namespace

void register_prometheus_sink(registry &r)
{
    r.add(std::make_unique<prometheus_kind>());
}

} // namespace cli
