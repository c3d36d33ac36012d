// SPDX-License-Identifier: MIT
// --http ADDRESS:PORT: a live page (/), the readings as JSON
// (/api/devices, /api/devices/ADDRESS, /api/history/ADDRESS), an event
// stream for the page (/events) and Prometheus metrics (/metrics).
//
// The pipeline's thread only copies each reading into the device's slot.
// A few times a second (and whenever the input pauses) it formats the
// devices that changed and hands them over under a lock it only tries to
// take: when the server holds it, the readings wait for the next turn, the
// decoder never does.
#include <signal.h>
#include <stdint.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "core/registry.h"
#include "field_units.h"
#include "keys/secret_file.h"
#include "record_fields.h"
#include "sinks/http/http_server.h"
#include "sinks/prometheus_text.h"
#include "sinks/reading_json.h"

namespace cli {

// The page, from page.html (http_page.cpp is made at build time).
extern const char   http_page[];
extern const size_t http_page_size;

namespace {

using steady = std::chrono::steady_clock;
using fields::field;
using fields::value_kind;

constexpr auto publish_every = std::chrono::milliseconds(250);

struct http_settings {
    std::string at;
    std::string password_file;
    std::string user       = "ostrelble";
    bool        linger     = false;
    size_t      history    = 1440;
    double      history_step = 60;
};

int64_t wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string json_text(const std::string &s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// A stored point: a float's 7 digits, so 13.24 stays 13.24.
std::string json_float(float v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
    return buf;
}

// Fields with a unit can be charted: measurements, Wh, minutes.
bool charted(const field &f)
{
    return f.kind != value_kind::text && f.unit != nullptr && f.unit[0] != '\0' && !fields::is_header_field(f.name);
}

// The recent values of one device's charted fields: one point per step
// (the last reading in it), the oldest dropped first.
class history_ring {
public:
    void reset(size_t capacity, std::vector<std::string> names)
    {
        capacity_ = capacity;
        names_    = std::move(names);
        times_.clear();
        values_.clear();
        head_ = count_ = 0;
        last_bucket_   = std::numeric_limits<int64_t>::min();
    }
    const std::vector<std::string> &names() const { return names_; }

    void add(int64_t t_ms, double step_s, const std::vector<float> &v)
    {
        if (capacity_ == 0)
            return;
        const int64_t bucket = static_cast<int64_t>(std::floor(static_cast<double>(t_ms) / (step_s * 1000.0)));
        size_t        at;
        if (count_ != 0 && bucket == last_bucket_) {
            at = (head_ + count_ - 1) % capacity_;
        } else if (count_ < capacity_) {
            at = count_++;
            times_.resize(count_);
            values_.resize(count_ * names_.size());
        } else {
            at    = head_;
            head_ = (head_ + 1) % capacity_;
        }
        last_bucket_ = bucket;
        times_[at]   = t_ms;
        for (size_t i = 0; i < names_.size(); ++i)
            values_[at * names_.size() + i] = v[i];
    }

    std::string json(const std::string &address, double step_s) const
    {
        std::string out = "{\"address\":" + json_text(address) + ",\"step_s\":" + json_number(step_s) + ",\"fields\":[";
        for (size_t i = 0; i < names_.size(); ++i)
            out += (i ? "," : "") + json_text(names_[i]);
        out += "],\"points\":[";
        for (size_t k = 0; k < count_; ++k) {
            const size_t at = (head_ + k) % capacity_;
            out += k ? ",[" : "[";
            out += std::to_string(times_[at]);
            for (size_t i = 0; i < names_.size(); ++i)
                out += "," + json_float(values_[at * names_.size() + i]);
            out += "]";
        }
        return out + "]}";
    }

private:
    size_t                   capacity_ = 0;
    std::vector<std::string> names_;
    std::vector<int64_t>     times_;
    std::vector<float>       values_;
    size_t                   head_ = 0, count_ = 0;
    int64_t                  last_bucket_ = 0;
};

// What the server reads, under state_lock_.
struct published_device {
    std::string  json;  // exactly the --json object
    std::string  event; // the page's: address, name, received, fields, reading
    history_ring history;
    int          type = -1;
};

// The pipeline thread's copy of a device's latest reading.
struct device_slot {
    std::string        key; // the address, or "" for readings without one
    advertisement      ad;
    ostrelble_record_t record{};
    bytes              payload;
    bool               has_payload = false;
    const std::string *name        = nullptr;
    bool               dirty       = false;
    int                type        = -1;
    std::string        fields_json; // the page's field list, per type
    std::vector<std::string> chart_names;
};

class http_sink : public sink, public http_content {
public:
    http_sink(const http_settings &s, const http_endpoint &at, const std::string &password, const sink_context &ctx)
        : settings_(s), stats_(ctx.stats), stale_s_(ctx.stale_s), table_(ctx.max_devices)
    {
        page_.assign(http_page, http_page_size);
        server_ = std::make_unique<http_server>(at, s.user, password, *this);
        fprintf(stderr, "ostrelble: serving http://%s:%u/\n",
                at.host.find(':') != std::string::npos ? ("[" + at.host + "]").c_str() : at.host.c_str(),
                server_->port());
    }

    void write(const reading &r) override
    {
        device_slot &d = slot(r);
        d.ad           = r.ad;
        d.record       = r.record;
        d.has_payload  = r.payload != nullptr;
        if (r.payload != nullptr)
            d.payload = *r.payload;
        d.name  = r.name;
        d.dirty = true;
        dirty_  = true;
        // A capture runs a million readings a second: the clock is read
        // every 64th.
        if ((++writes_ & 63) == 0 && steady::now() - last_publish_ >= publish_every)
            publish();
    }

    // The input paused (a pipe between lines): show what came at once.
    void flush() override { publish(); }

    void end() override
    {
        publish();
        if (settings_.linger)
            wait_for_signal();
    }

    void counters(std::vector<sink_counter> &out) const override
    {
        out.push_back({"ostrelble_http_streams_dropped_total", "Event streams dropped because their client read too slowly",
                       server_->streams_dropped()});
    }

    int get(const std::string &path, std::string &body, std::string &type) override
    {
        type = "application/json";
        if (path == "/") {
            type = "text/html; charset=utf-8";
            body = page_;
            return 200;
        }
        std::lock_guard<std::mutex> g(state_lock_);
        if (path == "/metrics") {
            type = "text/plain; version=0.0.4; charset=utf-8";
            table_.drop_stale(stale_s_, steady::now());
            body = table_.render() + counters_text_ + http_counters();
            return 200;
        }
        if (path == "/api/devices") {
            body = "[";
            for (const auto &d : devices_)
                body += (body.size() > 1 ? "," : "") + d.second.json;
            body += "]";
            return 200;
        }
        static const std::string devices = "/api/devices/", history = "/api/history/";
        for (const std::string *prefix : {&devices, &history}) {
            if (path.compare(0, prefix->size(), *prefix) != 0)
                continue;
            address a;
            if (!parse_address(path.substr(prefix->size()), a))
                return 404;
            const auto it = devices_.find(format_address(a));
            if (it == devices_.end())
                return 404;
            body = prefix == &devices ? it->second.json : it->second.history.json(it->first, settings_.history_step);
            return 200;
        }
        return 404;
    }

    std::string hello() override
    {
        std::lock_guard<std::mutex> g(state_lock_);
        std::string out = "retry: 2000\nevent: hello\ndata: {\"now\":" + std::to_string(wall_ms()) +
                          ",\"stale_s\":" + json_number(stale_s_) +
                          ",\"history_step_s\":" + json_number(settings_.history_step) +
                          ",\"history\":" + std::to_string(settings_.history) + ",\"devices\":[";
        bool first = true;
        for (const auto &d : devices_) {
            out += (first ? "" : ",") + d.second.event;
            first = false;
        }
        return out + "]}\n\n";
    }

private:
    device_slot &slot(const reading &r)
    {
        const uint64_t id = r.ad.device ? address_id(*r.ad.device) : ~uint64_t{0};
        if (last_ != nullptr && last_id_ == id)
            return *last_;
        auto it = slots_.find(id);
        if (it == slots_.end()) {
            it = slots_.emplace(id, device_slot{}).first;
            it->second.key = r.ad.device ? format_address(*r.ad.device) : std::string();
        }
        last_id_ = id;
        last_    = &it->second;
        return it->second;
    }

    static uint64_t address_id(const address &a)
    {
        uint64_t v = 0;
        for (const uint8_t b : a)
            v = v << 8 | b;
        return v;
    }

    // The page's list of fields for this record type: name, title, unit,
    // decimals, whether it is charted.
    static void describe(device_slot &d)
    {
        fields::field_list list;
        fields::record_fields(d.record, list);
        d.fields_json = "[";
        d.chart_names.clear();
        for (const field &f : list) {
            if (fields::is_header_field(f.name))
                continue;
            const bool chart = charted(f);
            if (chart)
                d.chart_names.push_back(f.name);
            if (d.fields_json.size() > 1)
                d.fields_json += ",";
            d.fields_json += "[" + json_text(f.name) + "," + json_text(fields::field_title(f)) + "," +
                             json_text(f.unit != nullptr ? f.unit : "") + "," + std::to_string(f.decimals) + "," +
                             (chart ? "true" : "false") + "]";
        }
        d.fields_json += "]";
        d.type = static_cast<int>(d.record.type);
    }

    void publish()
    {
        const auto now = steady::now();
        last_publish_  = now;
        std::unique_lock<std::mutex> g(state_lock_, std::try_to_lock);
        if (!g.owns_lock())
            return; // the server is reading; this waits for the next turn
        std::vector<std::string> events;
        if (dirty_) {
            dirty_ = false;
            const int64_t received = wall_ms();
            for (auto &entry : slots_) {
                device_slot &d = entry.second;
                if (!d.dirty)
                    continue;
                d.dirty = false;
                if (d.type != static_cast<int>(d.record.type))
                    describe(d);
                const reading    r{d.ad, d.record, d.has_payload ? &d.payload : nullptr, d.name};
                published_device &p = devices_[d.key];
                p.json              = std::string(json_.format(r));
                p.event = "{\"address\":" + json_text(d.key) + ",\"name\":" +
                          (d.name != nullptr ? json_text(*d.name) : std::string("null")) +
                          ",\"received\":" + std::to_string(received) + ",\"fields\":" + d.fields_json +
                          ",\"reading\":" + p.json + "}";
                events.push_back("event: reading\ndata: " + p.event + "\n\n");
                table_.add(r, now);
                if (p.type != d.type) {
                    p.history.reset(settings_.history, d.chart_names);
                    p.type = d.type;
                }
                if (settings_.history != 0)
                    add_history(p.history, d, r);
            }
        }
        if (stats_ != nullptr)
            counters_text_ = tool_counters();
        g.unlock();
        for (const std::string &e : events)
            server_->broadcast(e);
    }

    void add_history(history_ring &h, const device_slot &d, const reading &r)
    {
        fields::field_list list;
        fields::record_fields(d.record, list);
        chart_values_.assign(h.names().size(), std::numeric_limits<float>::quiet_NaN());
        size_t i = 0;
        for (const field &f : list) {
            if (!charted(f) || i >= chart_values_.size())
                continue;
            if (f.available)
                chart_values_[i] = static_cast<float>(f.kind == value_kind::integer ? static_cast<double>(f.integer)
                                                                                    : fields::rounded(f.number, f.decimals));
            ++i;
        }
        h.add(reading_time_ms(r), settings_.history_step, chart_values_);
    }

    static int64_t reading_time_ms(const reading &r) { return r.ad.time_us ? *r.ad.time_us / 1000 : wall_ms(); }

    // The pipeline's counters, read on its own thread.
    std::string tool_counters() const
    {
        std::string t;
        const auto  counter = [&t](const char *name, const char *help, uint64_t v) {
            t += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " " +
                 std::to_string(v) + "\n";
        };
        counter("ostrelble_advertisements_total", "Advertisements handed to the decoder", stats_->seen());
        counter("ostrelble_decoded_total", "Advertisements decoded", stats_->decoded());
        counter("ostrelble_failures_total", "Inputs of ours that failed (key mismatch, corrupt, no key)",
                stats_->failures());
        counter("ostrelble_broken_inputs_total", "Inputs that could not be read to their end", stats_->broken_inputs());
        t += "# HELP ostrelble_skipped_total Advertisements that are not ours, by reason\n"
             "# TYPE ostrelble_skipped_total counter\n";
        if (stats_->skipped_by_reason().empty())
            t += "ostrelble_skipped_total{reason=\"other companies\"} 0\n";
        for (const auto &s : stats_->skipped_by_reason())
            t += "ostrelble_skipped_total{reason=\"" + prometheus_label_value(std::string(s.first)) + "\"} " +
                 std::to_string(s.second) + "\n";
        sink_counters_.clear();
        stats_->counters(sink_counters_);
        for (const sink_counter &c : sink_counters_)
            if (std::string(c.name) != "ostrelble_http_streams_dropped_total")
                counter(c.name, c.help, c.value);
        return t;
    }

    // Counted on the server's side, so always current.
    std::string http_counters() const
    {
        return "# HELP ostrelble_http_streams_dropped_total Event streams dropped because their client read too "
               "slowly\n# TYPE ostrelble_http_streams_dropped_total counter\nostrelble_http_streams_dropped_total " +
               std::to_string(server_->streams_dropped()) +
               "\n# HELP ostrelble_http_refused_total HTTP requests answered with an error\n"
               "# TYPE ostrelble_http_refused_total counter\nostrelble_http_refused_total " +
               std::to_string(server_->requests_refused()) + "\n";
    }

    // --http-linger: the input has ended; serve what it gave until told to stop.
    static void wait_for_signal()
    {
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old);
        int got = 0;
        sigwait(&set, &got);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    http_settings                         settings_;
    const pipeline                       *stats_;
    std::string                           page_;
    std::unique_ptr<http_server>          server_;
    // The pipeline's thread only.
    std::map<uint64_t, device_slot>       slots_;
    device_slot                          *last_    = nullptr;
    uint64_t                              last_id_ = 0;
    bool                                  dirty_   = false;
    uint64_t                              writes_  = 0;
    steady::time_point                    last_publish_{};
    reading_json                          json_;
    std::vector<float>                    chart_values_;
    mutable std::vector<sink_counter>     sink_counters_;
    // Shared with the server's thread.
    std::mutex                            state_lock_;
    std::map<std::string, published_device> devices_;
    double                                stale_s_;
    prometheus_table                      table_;
    std::string                           counters_text_;
};

class http_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--http", s_.at,
                       "Serve a live page, JSON and Prometheus metrics at ADDRESS:PORT (PORT alone: 127.0.0.1)")
            ->type_name("ADDRESS:PORT");
        cmd.add_flag("--http-linger", s_.linger,
                     "After the input ends, keep serving until SIGINT or SIGTERM");
        cmd.add_option("--http-password-file", s_.password_file,
                       "Ask for HTTP basic authentication with the password on the first line of FILE")
            ->type_name("FILE");
        cmd.add_option("--http-user", s_.user, "The user name that goes with --http-password-file")
            ->type_name("NAME")
            ->capture_default_str();
        cmd.add_option("--http-history", s_.history,
                       "Points of history kept per device for the page's charts (0: none); each costs 8 bytes "
                       "plus 4 per charted field, about 40 bytes")
            ->type_name("POINTS")
            ->check(CLI::Range(size_t{0}, size_t{1000000}))
            ->capture_default_str();
        cmd.add_option("--http-history-step", s_.history_step, "Seconds per point of history")
            ->type_name("SECONDS")
            ->check(CLI::Range(0.1, 86400.0))
            ->capture_default_str();
    }
    bool        selected() const override { return !s_.at.empty(); }
    bool        writes_stdout() const override { return false; }
    const char *option() const override { return "--http"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        http_endpoint at;
        std::string   error, warning, password;
        if (!parse_http_endpoint(s_.at, at, error))
            throw sink_error(error, 2);
        if (!s_.password_file.empty()) {
            if (!read_secret_file(s_.password_file, password, error, warning))
                throw sink_error("--http-password-file: " + error, 2);
            if (!warning.empty())
                fprintf(stderr, "ostrelble: warning: --http-password-file: %s\n", warning.c_str());
            if (password.empty())
                throw sink_error("--http-password-file: " + s_.password_file + " holds no password", 2);
        }
        return std::make_unique<http_sink>(s_, at, password, ctx);
    }

private:
    http_settings s_;
};

} // namespace

void register_http_sink(registry &r)
{
    r.add(std::make_unique<http_kind>());
}

} // namespace cli
