// SPDX-License-Identifier: MIT
// --prometheus FILE: the latest reading of every device in the text format
// of the node exporter's textfile collector, names in base units
// (ostrelble_battery_voltage_volts{address="..",name="..",type=".."}).
// Rewritten atomically at most once a second and at the end: a temporary
// file of our own making (O_EXCL, never a name someone planted) in FILE's
// folder with FILE's mode, then rename. FILE itself must be a regular file
// or absent. Devices not heard from for --stale are dropped, and at most
// --max-devices are kept (the longest unseen goes first, counted).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/reading_time.h"
#include "core/messages.h"
#include "core/registry.h"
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
    std::list<std::string>::iterator order; // its place in the devices' order of last seen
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

// FILE's folder ("." for a bare name) and its name.
void split_path(const std::string &path, std::string &dir, std::string &base)
{
    const size_t slash = path.rfind('/');
    dir  = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty when FILE may be replaced: absent (then `mode` is `fresh`), or a
// regular file (its mode kept in `mode`); else why not.
std::string check_target(const std::string &path, mode_t fresh, mode_t &mode)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return path + ": " + strerror(errno);
        mode = fresh;
        return std::string();
    }
    if (!S_ISREG(st.st_mode))
        return path + ": exists and is not a regular file (" +
               (S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory" : "a device, pipe or socket") +
               "); give the path of a file to replace";
    mode = st.st_mode & 07777;
    return std::string();
}

class prometheus_sink : public sink {
public:
    prometheus_sink(std::string path, double stale_s, size_t max_devices)
        : path_(std::move(path)), stale_s_(stale_s), max_devices_(max_devices)
    {
        split_path(path_, dir_, base_);
        // Read once, while no other thread runs: umask can only be read by setting it.
        const mode_t mask = umask(0);
        umask(mask);
        fresh_mode_           = 0644 & ~mask;
        mode_t            mode = 0;
        const std::string why  = check_target(path_, fresh_mode_, mode);
        if (!why.empty())
            throw sink_error("--prometheus: " + why, 2);
    }

    void write(const reading &r) override
    {
        const std::string address = r.ad.device ? format_address(*r.ad.device) : std::string("unknown");
        auto              found   = devices_.find(address);
        if (found == devices_.end()) {
            if (devices_.size() >= max_devices_) {
                devices_.erase(order_.back());
                order_.pop_back();
                ++evicted_;
            }
            order_.push_front(address);
            found              = devices_.emplace(address, device_entry{}).first;
            found->second.order = order_.begin();
        } else {
            order_.splice(order_.begin(), order_, found->second.order);
        }
        device_entry &e = found->second;
        e.seen          = steady::now();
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

    std::string summary() const override
    {
        if (evicted_ == 0)
            return std::string();
        return "--prometheus: " + std::to_string(evicted_) + " devices dropped from the file to keep it within " +
               std::to_string(max_devices_) + " (--max-devices)";
    }

private:
    void maybe_write()
    {
        const auto now = steady::now();
        // With --stale, a quiet second still rewrites: a device may have gone stale.
        const bool aging = stale_s_ > 0 && !devices_.empty();
        if ((dirty_ || aging) && now - last_write_ >= std::chrono::seconds(1))
            write_file();
    }

    std::string render()
    {
        const auto now = steady::now();
        // The longest unseen are at the back of the order.
        while (stale_s_ > 0 && !order_.empty()) {
            const auto oldest = devices_.find(order_.back());
            if (std::chrono::duration<double>(now - oldest->second.seen).count() <= stale_s_)
                break;
            devices_.erase(oldest);
            order_.pop_back();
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

    // The whole text to a new file beside FILE, then over it.
    std::string replace_file(const std::string &text)
    {
        mode_t            mode = 0;
        const std::string why  = check_target(path_, fresh_mode_, mode);
        if (!why.empty())
            return why;
        std::string tmp = dir_ + "/." + base_ + ".XXXXXX";
        const int   fd  = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0)
            return dir_ + ": cannot make a temporary file: " + strerror(errno);
        std::string error;
        if (fchmod(fd, mode) != 0)
            error = tmp + ": " + strerror(errno);
        size_t done = 0;
        while (error.empty() && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = tmp + ": " + strerror(n < 0 ? errno : ENOSPC);
            else
                done += static_cast<size_t>(n);
        }
        if (close(fd) != 0 && error.empty())
            error = tmp + ": " + strerror(errno);
        if (error.empty() && rename(tmp.c_str(), path_.c_str()) != 0)
            error = path_ + ": " + strerror(errno);
        if (!error.empty())
            unlink(tmp.c_str());
        return error;
    }

    void write_file()
    {
        last_write_ = steady::now();
        dirty_      = false;
        const std::string error = replace_file(render());
        if (!error.empty()) {
            ++failures_;
            if (error != last_error_)
                say("--prometheus: " + error);
            last_error_ = error;
        }
    }

    std::string                         path_;
    std::string                         dir_, base_;
    mode_t                              fresh_mode_ = 0644; // a new FILE's mode: 0644 under the umask
    double                              stale_s_;
    size_t                              max_devices_;
    std::map<std::string, device_entry> devices_;
    std::list<std::string>              order_; // addresses, most recently seen first
    uint64_t                            evicted_ = 0;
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
    }
    bool        selected() const override { return !path_.empty(); }
    bool        writes_stdout() const override { return false; }
    const char *option() const override { return "--prometheus"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        return std::make_unique<prometheus_sink>(path_, ctx.stale_s, ctx.max_devices);
    }

private:
    std::string path_;
};

} // namespace

void register_prometheus_sink(registry &r)
{
    r.add(std::make_unique<prometheus_kind>());
}

} // namespace cli
