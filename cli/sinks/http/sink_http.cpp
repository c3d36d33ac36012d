// SPDX-License-Identifier: MIT
// --http ADDRESS:PORT: a live page (/), the readings as JSON
// (/api/devices, /api/devices/ADDRESS, /api/history/ADDRESS), an event
// stream for the page (/events) and Prometheus metrics (/metrics).
//
// The pipeline's thread only copies each reading into the device's slot,
// and when the input pauses (or every 100 ms of a busy one) copies the
// slots that changed to the formatter (http_formatter.h), under a lock it
// only tries to take: when it is busy, they wait for the next turn, the
// decoder never does.
#include <signal.h>
#include <stdint.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/messages.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "keys/secret_file.h"
#include "sinks/http/http_formatter.h"
#include "sinks/http/http_server.h"

namespace cli {

// The page, from page.html (http_page.cpp is made at build time).
extern const char   http_page[];
extern const size_t http_page_size;

namespace {

using steady = std::chrono::steady_clock;

constexpr auto hand_off_every = std::chrono::milliseconds(100);

struct http_settings {
    std::string              at;
    std::string              password_file;
    std::string              user = "ostrelble";
    std::vector<std::string> hosts; // --http-host
    bool                     linger       = false;
    size_t                   history      = 1440;
    double                   history_step = 60;
};

class http_sink : public sink, public http_content {
public:
    http_sink(const http_settings &s, const http_endpoint &at, const std::string &password, const sink_context &ctx)
        : settings_(s), stats_(ctx.stats), max_devices_(ctx.max_devices),
          formatter_({s.history, s.history_step, ctx.stale_s, ctx.max_devices},
                     [this](const std::string &events) { server_->broadcast(events); })
    {
        page_.assign(http_page, http_page_size);
        // The server answers from its own thread as soon as it listens, and
        // /metrics asks it for its counts: it reads the server through
        // serving_, set once it exists. The formatter broadcasts only what a
        // write handed it, after this.
        server_ = std::make_unique<http_server>(at, s.user, password, s.hosts, *this);
        serving_.store(server_.get(), std::memory_order_release);
        say("serving http://" + (at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host) + ":" +
            std::to_string(server_->port()) + "/");
    }

    void write(const reading &r) override
    {
        device_slot &d = slot(r);
        // Only what the page formats: not the advertisement's bytes, and
        // the file's name only when it changes (it rarely does).
        d.ad.device       = r.ad.device;
        d.ad.device_type  = r.ad.device_type;
        d.ad.rssi_dbm     = r.ad.rssi_dbm;
        d.ad.time_us      = r.ad.time_us;
        d.ad.where.unit   = r.ad.where.unit;
        d.ad.where.number = r.ad.where.number;
        if (d.ad.where.file != r.ad.where.file)
            d.ad.where.file = r.ad.where.file;
        d.ad.expected = r.ad.expected;
        if (r.ad.time_us && settings_.history != 0)
            close_step(d, r);
        d.record      = r.record;
        d.has_payload = r.payload != nullptr;
        if (r.payload != nullptr)
            d.payload = *r.payload;
        d.name      = r.name;
        d.plausible = r.plausible;
        d.dirty     = true;
        d.written   = writes_ + 1;
        dirty_      = true;
        // A capture runs a million readings a second: the clock is read
        // every 64th.
        if ((++writes_ & 63) == 0 && steady::now() - last_hand_off_ >= hand_off_every)
            hand_off(false);
    }

    // The input paused (a pipe between lines): show what came at once.
    void flush() override { hand_off(false); }

    void end() override
    {
        formatter_.ending();
        hand_off(true);
        // What the input gave is on the page before the run ends or lingers.
        formatter_.wait_formatted();
        if (settings_.linger)
            wait_for_signal();
    }

    ~http_sink() override
    {
        // The server's threads may still ask the formatter's state: it goes
        // last. A request answered while the server stops sees no server.
        formatter_.stop();
        serving_.store(nullptr, std::memory_order_release);
        server_.reset();
    }

    void counters(std::vector<sink_counter> &out) const override
    {
        out.push_back({"ostrelble_http_streams_dropped_total",
                       "Event streams dropped because their client read too slowly", server_->streams_dropped()});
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
        if (path == "/metrics") {
            type = "text/plain; version=0.0.4; charset=utf-8";
            body = formatter_.metrics() + http_counters();
            return 200;
        }
        if (path == "/api/devices") {
            body = formatter_.devices_json();
            return 200;
        }
        if (path == "/api/history" || path == "/api/history/") { // what it has, for a client to pick from
            body = formatter_.history_list_json();
            return 200;
        }
        static const std::string devices = "/api/devices/", history = "/api/history/";
        for (const std::string *prefix : {&devices, &history}) {
            if (path.compare(0, prefix->size(), *prefix) != 0)
                continue;
            address a;
            if (!parse_address(path.substr(prefix->size()), a))
                return 404;
            const std::string key     = format_address(a);
            const bool        on_page = prefix == &devices ? formatter_.device_json(key, body)
                                                           : formatter_.history_json(key, body);
            return on_page ? 200 : 404;
        }
        return 404;
    }

    std::string hello() override { return formatter_.hello(); }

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
            it             = slots_.emplace(id, device_slot{}).first;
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

    // A reading in a new step of history: the slot's reading, the last of
    // the step it is in, is that step's point. At most a history's worth
    // waits for the formatter; the oldest go first, as in the ring.
    void close_step(device_slot &d, const reading &r)
    {
        const int64_t t_ms    = *r.ad.time_us / 1000;
        const int64_t step_at = step_of(t_ms);
        if (d.timed && step_at != d.step_at && d.record.type == r.record.type) {
            if (d.closed.size() >= settings_.history)
                d.closed.erase(d.closed.begin());
            d.closed.emplace_back(d.time_ms, d.record);
        }
        d.timed   = true;
        d.step_at = step_at;
        d.time_ms = t_ms;
    }

    int64_t step_of(int64_t t_ms) const
    {
        return static_cast<int64_t>(std::floor(static_cast<double>(t_ms) / (settings_.history_step * 1000.0)));
    }

    static uint64_t address_id(const address &a)
    {
        return uint64_t{a[0]} << 40 | uint64_t{a[1]} << 32 | uint64_t{a[2]} << 24 | uint64_t{a[3]} << 16 |
               uint64_t{a[4]} << 8 | a[5];
    }

    // On the pipeline's thread: the changed slots to the formatting thread.
    void hand_off(bool wait)
    {
        last_hand_off_ = steady::now();
        formatter_.hand_off(wait, [this](hand_off_batch &b) {
            if (dirty_) {
                dirty_ = false;
                for (auto &f : forgotten_ids_) {
                    b.slots.erase(f.first);
                    b.forgotten.push_back(std::move(f));
                }
                forgotten_ids_.clear();
                for (auto &entry : slots_) {
                    device_slot &d = entry.second;
                    if (!d.dirty)
                        continue;
                    d.dirty = false;
                    // Steps a batch the formatter has not taken yet closed stay.
                    device_slot                                        &p       = b.slots[entry.first];
                    std::vector<std::pair<int64_t, ostrelble_record_t>> earlier = std::move(p.closed);
                    p                                                           = d;
                    if (!earlier.empty()) {
                        earlier.insert(earlier.end(), d.closed.begin(), d.closed.end());
                        p.closed = std::move(earlier);
                    }
                    d.closed.clear();
                }
            }
            if (stats_ != nullptr) {
                counter_snapshot &c = b.counters;
                c.valid             = true;
                c.seen              = stats_->seen();
                c.decoded           = stats_->decoded();
                c.failures          = stats_->failures();
                c.broken            = stats_->broken_inputs();
                c.skipped.clear();
                for (const auto &k : stats_->skipped_by_reason())
                    c.skipped.emplace_back(std::string(k.first), k.second);
                c.steps.clear();
                for (const auto &k : stats_->source_steps())
                    c.steps.emplace_back(std::string(k.first), k.second);
                c.sinks.clear();
                stats_->counters(c.sinks);
            }
            b.counted = true;
        });
    }

    // Counted on the server's side, so always current; none while the
    // server starts or stops.
    std::string http_counters() const
    {
        const http_server *server = serving_.load(std::memory_order_acquire);
        if (server == nullptr)
            return std::string();
        return "# HELP ostrelble_http_streams_dropped_total Event streams dropped because their client read too "
               "slowly\n# TYPE ostrelble_http_streams_dropped_total counter\nostrelble_http_streams_dropped_total " +
               std::to_string(server->streams_dropped()) +
               "\n# HELP ostrelble_http_refused_total HTTP requests answered with an error\n"
               "# TYPE ostrelble_http_refused_total counter\nostrelble_http_refused_total " +
               std::to_string(server->requests_refused()) +
               "\n# HELP ostrelble_http_auth_failures_total HTTP requests with a wrong user or password, each answered "
               "after a wait that grows per address\n# TYPE ostrelble_http_auth_failures_total counter\n"
               "ostrelble_http_auth_failures_total " +
               std::to_string(server->auth_failures()) + "\n";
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

    http_settings   settings_;
    const pipeline *stats_;
    std::string     page_;
    // The pipeline's thread only.
    std::unordered_map<uint64_t, device_slot> slots_;
    const size_t                              max_devices_;
    forgotten_list                            forgotten_ids_; // since the last hand-off
    uint64_t                                  forgotten_  = 0;
    static constexpr size_t                   recent_size = 64;
    std::array<recent, recent_size>           recent_{};
    bool                                      dirty_  = false;
    uint64_t                                  writes_ = 0;
    steady::time_point                        last_hand_off_{};
    http_formatter                            formatter_;
    std::unique_ptr<http_server>              server_;
    std::atomic<const http_server *>          serving_{nullptr}; // what the server's threads read
};

class http_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--http", s_.at,
                       "Serve a live page, JSON and Prometheus metrics at ADDRESS:PORT (PORT alone: 127.0.0.1)")
            ->type_name("ADDRESS:PORT");
        cmd.add_flag("--http-linger", s_.linger, "After the input ends, keep serving until SIGINT or SIGTERM");
        cmd.add_option("--http-host", s_.hosts,
                       "A name the page may be reached by, besides an address and this machine's names "
                       "(repeatable); requests naming any other host get 421")
            ->type_name("NAME");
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
    bool                  selected() const override { return !s_.at.empty(); }
    bool                  writes_stdout() const override { return false; }
    const char           *option() const override { return "--http"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        http_endpoint at;
        std::string   error, warning, password;
        if (!parse_http_endpoint(s_.at, at, error))
            throw sink_error(error, 2);
        for (const std::string &h : s_.hosts)
            if (h.empty() || h.size() > 253 ||
                h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                    std::string::npos ||
                h[0] == '.' || h[0] == '-')
                throw sink_error("--http-host: '" + h + "' is not a host name (letters, digits, dots, dashes)", 2);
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
