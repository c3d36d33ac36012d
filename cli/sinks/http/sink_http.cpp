// SPDX-License-Identifier: MIT
// --http ADDRESS:PORT: a live page (/), the readings as JSON
// (/api/devices, /api/devices/ADDRESS, /api/history/ADDRESS), an event
// stream for the page (/events) and Prometheus metrics (/metrics).
//
// The pipeline's thread only copies each reading into the device's slot,
// and when the input pauses (or every 100 ms of a busy one) copies the
// slots that changed to a hand-off, under a lock it only tries to take:
// when it is busy, they wait for the next turn, the decoder never does.
// A thread of the sink's own formats them (JSON, history, metrics) at most
// ten times a second and hands the text to the server.
#include <signal.h>
#include <stdint.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "core/messages.h"
#include "core/registry.h"
#include "field_units.h"
#include "number_text.h"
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

constexpr auto hand_off_every = std::chrono::milliseconds(100);
constexpr auto format_every   = std::chrono::milliseconds(100);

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

// The fields every record starts with (type, model, nonce): the card's
// title says what they say.
bool is_header(const field &f)
{
    const fields::field_info *begin = fields::rows::header;
    return f.row >= begin && f.row < begin + sizeof fields::rows::header / sizeof fields::rows::header[0];
}

// Fields with a unit can be charted: measurements, Wh, minutes.
bool charted(const field &f)
{
    return f.kind != value_kind::text && f.row->unit != fields::unit::none && !is_header(f);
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

// A device's latest reading, copied.
struct device_slot {
    std::string        key; // the address, or "" for readings without one
    advertisement      ad;
    ostrelble_record_t record{};
    bytes              payload;
    bool               has_payload = false;
    const std::string *name        = nullptr;
    bool               dirty       = false;
    uint64_t           written     = 0; // the sink's write count at its last reading
};

// Devices dropped for newer ones: id and address text.
using forgotten_list = std::vector<std::pair<uint64_t, std::string>>;

// The formatting thread's per device: the page's field list, per type.
struct device_meta {
    int                      type = -1;
    std::string              fields_json;
    std::vector<std::string> chart_names;
};

// The pipeline's counters, copied on its thread.
struct counter_snapshot {
    bool                                        valid = false;
    uint64_t                                    seen = 0, decoded = 0, failures = 0, broken = 0;
    std::vector<std::pair<std::string, uint64_t>> skipped;
    std::vector<sink_counter>                   sinks;
};

class http_sink : public sink, public http_content {
public:
    http_sink(const http_settings &s, const http_endpoint &at, const std::string &password, const sink_context &ctx)
        : settings_(s), stats_(ctx.stats), max_devices_(ctx.max_devices), stale_s_(ctx.stale_s),
          table_(ctx.max_devices)
    {
        page_.assign(http_page, http_page_size);
        {
            // The server answers from its own thread as soon as it listens,
            // and /metrics reads server_: a request waits until it is set.
            std::lock_guard<std::mutex> g(state_lock_);
            server_ = std::make_unique<http_server>(at, s.user, password, *this);
        }
        // Like the server's threads, it leaves SIGINT and SIGTERM to the pipeline's.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        try {
            formatter_ = std::thread([this] { format_loop(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw sink_error("--http: cannot start a thread", 2);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        say("serving http://" + (at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host) + ":" +
            std::to_string(server_->port()) + "/");
    }

    void write(const reading &r) override
    {
        device_slot &d = slot(r);
        // Only what the page formats: not the advertisement's bytes, and
        // the file's name only when it changes (it rarely does).
        d.ad.device      = r.ad.device;
        d.ad.device_type = r.ad.device_type;
        d.ad.rssi_dbm    = r.ad.rssi_dbm;
        d.ad.time_us     = r.ad.time_us;
        d.ad.where.unit  = r.ad.where.unit;
        d.ad.where.number = r.ad.where.number;
        if (d.ad.where.file != r.ad.where.file)
            d.ad.where.file = r.ad.where.file;
        d.ad.expected   = r.ad.expected;
        d.record        = r.record;
        d.has_payload   = r.payload != nullptr;
        if (r.payload != nullptr)
            d.payload = *r.payload;
        d.name    = r.name;
        d.dirty   = true;
        d.written = writes_ + 1;
        dirty_  = true;
        // A capture runs a million readings a second: the clock is read
        // every 64th.
        if ((++writes_ & 63) == 0 && steady::now() - last_hand_off_ >= hand_off_every)
            hand_off(false);
    }

    // The input paused (a pipe between lines): show what came at once.
    void flush() override { hand_off(false); }

    void end() override
    {
        {
            std::lock_guard<std::mutex> g(hand_off_lock_);
            ending_ = true;
        }
        hand_off(true);
        {
            // What the input gave is on the page before the run ends or lingers.
            std::unique_lock<std::mutex> g(hand_off_lock_);
            const uint64_t target = handed_;
            formatted_.wait(g, [this, target] { return done_ >= target || stopping_; });
        }
        if (settings_.linger)
            wait_for_signal();
    }

    ~http_sink() override
    {
        {
            std::lock_guard<std::mutex> g(hand_off_lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (formatter_.joinable())
            formatter_.join();
        // Out of server_ under the lock first: a request still being
        // answered while the server stops sees none.
        std::unique_ptr<http_server> server;
        {
            std::lock_guard<std::mutex> g(state_lock_);
            server = std::move(server_);
        }
        server.reset();
    }

    void counters(std::vector<sink_counter> &out) const override
    {
        out.push_back({"ostrelble_http_streams_dropped_total", "Event streams dropped because their client read too slowly",
                       server_->streams_dropped()});
        out.push_back({"ostrelble_http_devices_forgotten_total",
                       "Devices the page forgot for others (--max-devices), the longest unheard first", forgotten_});
    }

    std::string summary() const override
    {
        if (forgotten_ == 0)
            return std::string();
        return "http: " + std::to_string(forgotten_) + " devices forgotten for newer ones (--max-devices " +
               std::to_string(max_devices_) + ")";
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
    struct recent {
        uint64_t     id   = 0;
        device_slot *slot = nullptr;
    };

    device_slot &slot(const reading &r)
    {
        const uint64_t id = r.ad.device ? address_id(*r.ad.device) : ~uint64_t{0};
        // A capture interleaves its devices: a small cache in front of the
        // table saves the hash lookup for most readings.
        recent &c = recent_[(id ^ id >> 17) % recent_size];
        if (c.slot != nullptr && c.id == id)
            return *c.slot;
        return slot_looked_up(id, r, c);
    }

    // Apart from the cached path, which stays small enough to inline.
    __attribute__((noinline)) device_slot &slot_looked_up(uint64_t id, const reading &r, recent &c)
    {
        auto it = slots_.find(id);
        if (it == slots_.end()) {
            if (max_devices_ != 0 && slots_.size() >= max_devices_)
                forget_longest_unheard();
            it = slots_.emplace(id, device_slot{}).first;
            it->second.key = r.ad.device ? format_address(*r.ad.device) : std::string();
        }
        c.id   = id;
        c.slot = &it->second;
        return it->second;
    }

    // A flood of addresses (any device decodes under a key without an
    // address) must not grow the page: the device heard longest ago goes,
    // here and, at the next hand-off, on the page. Only when the table is
    // full and a new device comes, so the scan is rare.
    void forget_longest_unheard()
    {
        const auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const auto &a, const auto &b) {
            return a.second.written < b.second.written;
        });
        forgotten_ids_.emplace_back(oldest->first, oldest->second.key);
        for (recent &c : recent_)
            if (c.slot == &oldest->second)
                c.slot = nullptr;
        slots_.erase(oldest);
        ++forgotten_;
        dirty_ = true;
    }

    static uint64_t address_id(const address &a)
    {
        return uint64_t{a[0]} << 40 | uint64_t{a[1]} << 32 | uint64_t{a[2]} << 24 | uint64_t{a[3]} << 16 |
               uint64_t{a[4]} << 8 | a[5];
    }

    // The page's list of fields for this record type: name, title, unit,
    // decimals, whether it is charted.
    static void describe(const device_slot &d, device_meta &m)
    {
        fields::field_list list;
        fields::record_fields(d.record, list);
        m.fields_json = "[";
        m.chart_names.clear();
        for (const field &f : list) {
            if (is_header(f))
                continue;
            const bool chart = charted(f);
            if (chart)
                m.chart_names.push_back(f.name);
            if (m.fields_json.size() > 1)
                m.fields_json += ",";
            m.fields_json += "[" + json_text(f.name) + "," + json_text(f.row->title) + "," +
                             json_text(fields::unit_of(f.row->unit).symbol) + "," + std::to_string(f.decimals) + "," +
                             (chart ? "true" : "false") + "]";
        }
        m.fields_json += "]";
        m.type = static_cast<int>(d.record.type);
    }

    // On the pipeline's thread: the changed slots to the formatting thread.
    void hand_off(bool wait)
    {
        last_hand_off_ = steady::now();
        std::unique_lock<std::mutex> g(hand_off_lock_, std::defer_lock);
        if (wait)
            g.lock();
        else if (!g.try_lock())
            return; // the formatter is taking the last batch; this waits for the next turn
        if (dirty_) {
            dirty_ = false;
            for (auto &f : forgotten_ids_) {
                pending_.erase(f.first);
                pending_forgotten_.push_back(std::move(f));
            }
            forgotten_ids_.clear();
            for (auto &entry : slots_) {
                device_slot &d = entry.second;
                if (!d.dirty)
                    continue;
                d.dirty = false;
                pending_[entry.first] = d;
            }
        }
        if (stats_ != nullptr) {
            counters_.valid    = true;
            counters_.seen     = stats_->seen();
            counters_.decoded  = stats_->decoded();
            counters_.failures = stats_->failures();
            counters_.broken   = stats_->broken_inputs();
            counters_.skipped.clear();
            for (const auto &k : stats_->skipped_by_reason())
                counters_.skipped.emplace_back(std::string(k.first), k.second);
            counters_.sinks.clear();
            stats_->counters(counters_.sinks);
        }
        counters_new_ = true;
        ++handed_;
        g.unlock();
        wake_.notify_one();
    }

    void format_loop()
    {
        std::map<uint64_t, device_slot> batch;
        forgotten_list                  forgotten;
        counter_snapshot                counts;
        std::unique_lock<std::mutex>    g(hand_off_lock_);
        for (;;) {
            wake_.wait(g, [this] { return stopping_ || !pending_.empty() || counters_new_; });
            if (stopping_)
                break;
            batch.swap(pending_);
            forgotten.swap(pending_forgotten_);
            const uint64_t gen     = handed_;
            const bool     counted = counters_new_;
            if (counted)
                counts = counters_;
            counters_new_ = false;
            g.unlock();
            try {
                format(batch, forgotten, counted ? &counts : nullptr);
            } catch (const std::exception &) {
                // Out of memory: this batch is lost, the next one comes.
            }
            batch.clear();
            forgotten.clear();
            g.lock();
            done_ = gen;
            formatted_.notify_all();
            // At most ten batches a second; the end of the input does not wait.
            wake_.wait_for(g, format_every, [this] { return stopping_ || ending_; });
        }
        formatted_.notify_all();
    }

    void format(std::map<uint64_t, device_slot> &batch, const forgotten_list &forgotten, const counter_snapshot *counts)
    {
        const auto               now      = steady::now();
        const int64_t            received = wall_ms();
        std::string              events; // one batch for the streams
        std::unique_lock<std::mutex> g(state_lock_);
        // Before the batch: a device forgotten and heard again since is new.
        for (const auto &f : forgotten) {
            meta_.erase(f.first);
            devices_.erase(f.second);
        }
        for (auto &entry : batch) {
            device_slot &d = entry.second;
            device_meta &m = meta_[entry.first];
            if (m.type != static_cast<int>(d.record.type))
                describe(d, m);
            const reading     r{d.ad, d.record, d.has_payload ? &d.payload : nullptr, d.name};
            published_device &p = devices_[d.key];
            p.json              = std::string(json_.format(r));
            p.event = "{\"address\":" + json_text(d.key) + ",\"name\":" +
                      (d.name != nullptr ? json_text(*d.name) : std::string("null")) +
                      ",\"received\":" + std::to_string(received) + ",\"fields\":" + m.fields_json +
                      ",\"reading\":" + p.json + "}";
            events += "event: reading\ndata: ";
            events += p.event;
            events += "\n\n";
            table_.add(r, now);
            if (p.type != m.type) {
                p.history.reset(settings_.history, m.chart_names);
                p.type = m.type;
            }
            if (settings_.history != 0)
                add_history(p.history, d, r);
        }
        if (counts != nullptr && counts->valid)
            counters_text_ = tool_counters(*counts);
        g.unlock();
        if (!events.empty())
            server_->broadcast(events);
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

    // The pipeline's counters, as copied on its thread.
    std::string tool_counters(const counter_snapshot &c)
    {
        std::string t;
        const auto  counter = [&t](const char *name, const char *help, uint64_t v) {
            t += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " " +
                 std::to_string(v) + "\n";
        };
        counter("ostrelble_advertisements_total", "Advertisements handed to the decoder", c.seen);
        counter("ostrelble_decoded_total", "Advertisements decoded", c.decoded);
        counter("ostrelble_failures_total", "Inputs of ours that failed (key mismatch, corrupt, no key)",
                c.failures);
        counter("ostrelble_broken_inputs_total", "Inputs that could not be read to their end", c.broken);
        t += "# HELP ostrelble_skipped_total Advertisements that are not ours, by reason\n"
             "# TYPE ostrelble_skipped_total counter\n";
        if (c.skipped.empty())
            t += "ostrelble_skipped_total{reason=\"other companies\"} 0\n";
        for (const auto &k : c.skipped)
            t += "ostrelble_skipped_total{reason=\"" + prometheus_label_value(k.first) + "\"} " +
                 std::to_string(k.second) + "\n";
        for (const sink_counter &k : c.sinks)
            if (std::string(k.name) != "ostrelble_http_streams_dropped_total")
                counter(k.name, k.help, k.value);
        return t;
    }

    // Counted on the server's side, so always current. Under state_lock_;
    // no server only while it stops.
    std::string http_counters() const
    {
        if (!server_)
            return std::string();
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
    std::unordered_map<uint64_t, device_slot> slots_;
    const size_t                          max_devices_;
    forgotten_list                        forgotten_ids_; // since the last hand-off
    uint64_t                              forgotten_ = 0;
    static constexpr size_t               recent_size = 64;
    std::array<recent, recent_size>       recent_{};
    bool                                  dirty_   = false;
    uint64_t                              writes_  = 0;
    steady::time_point                    last_hand_off_{};
    // Between the pipeline's thread and the formatting thread.
    std::mutex                            hand_off_lock_;
    std::condition_variable               wake_, formatted_;
    std::map<uint64_t, device_slot>       pending_;
    forgotten_list                        pending_forgotten_;
    counter_snapshot                      counters_;
    bool                                  counters_new_ = false;
    bool                                  stopping_     = false;
    bool                                  ending_       = false;
    uint64_t                              handed_ = 0, done_ = 0; // hand-offs made and formatted
    std::thread                           formatter_;
    // The formatting thread only.
    std::map<uint64_t, device_meta>       meta_;
    reading_json                          json_;
    std::vector<float>                    chart_values_;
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
                warn("--http-password-file: " + warning);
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
