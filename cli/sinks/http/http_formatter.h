// SPDX-License-Identifier: MIT
// The HTTP sink's formatting thread. The pipeline's thread hands it the
// device slots that changed (hand_off, under a lock it only tries to take);
// it formats them (the --json object, the page's event, history, metrics)
// at most ten times a second, keeps the text the server answers with and
// broadcasts the events.
#ifndef OSTRELBLE_CLI_HTTP_FORMATTER_H
#define OSTRELBLE_CLI_HTTP_FORMATTER_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/reading.h"
#include "core/sink.h"
#include "sinks/http/history_ring.h"
#include "sinks/prometheus_text.h"
#include "sinks/reading_json.h"

namespace cli {

// A device's latest reading, copied.
struct device_slot {
    std::string        key; // the address, or "" for readings without one
    advertisement      ad;
    ostrelble_record_t record{};
    bytes              payload;
    bool               has_payload = false;
    const std::string *name        = nullptr;
    bool               plausible   = true;
    bool               dirty       = false;
    uint64_t           written     = 0; // the sink's write count at its last reading
    // History follows each reading's own time (a capture's, replayed in a
    // blink): the last reading of each step that ended since the hand-off,
    // with its time. The slot's reading is the open step's.
    std::vector<std::pair<int64_t, ostrelble_record_t>> closed;
    int64_t                                             step_at = 0; // the slot's reading's step
    int64_t                                             time_ms = 0; // and its time
    bool                                                timed   = false;
};

// Devices dropped for newer ones: id and address text.
using forgotten_list = std::vector<std::pair<uint64_t, std::string>>;

// The pipeline's counters, copied on its thread.
struct counter_snapshot {
    bool                                          valid = false;
    uint64_t                                      seen = 0, decoded = 0, failures = 0, broken = 0;
    std::vector<std::pair<std::string, uint64_t>> skipped;
    std::vector<std::pair<std::string, uint64_t>> steps; // the scan's watchdog
    std::vector<sink_counter>                     sinks;
};

// What one hand-off carries, taken by the formatter as a whole.
struct hand_off_batch {
    std::map<uint64_t, device_slot> slots;
    forgotten_list                  forgotten;
    counter_snapshot                counters;
    bool                            counted = false; // counters is new
};

int64_t wall_ms();

class http_formatter {
public:
    struct settings {
        size_t history      = 1440; // points per device
        double history_step = 60;   // seconds per point
        double stale_s      = 0;
        size_t max_devices  = 1024;
    };

    // Starts the thread; `broadcast` hands it a batch of events for the streams.
    http_formatter(const settings &s, std::function<void(const std::string &)> broadcast);
    ~http_formatter() { stop(); }
    http_formatter(const http_formatter &)            = delete;
    http_formatter &operator=(const http_formatter &) = delete;

    // On the pipeline's thread: `fill` adds to the batch not yet taken.
    // Unless `wait`, returns false at once when the formatter is taking the
    // last one (what would have gone waits for the next turn).
    template <typename F> bool hand_off(bool wait, F &&fill)
    {
        std::unique_lock<std::mutex> g(lock_, std::defer_lock);
        if (wait)
            g.lock();
        else if (!g.try_lock())
            return false;
        fill(pending_);
        ++handed_;
        g.unlock();
        wake_.notify_one();
        return true;
    }
    // The input has ended: the next batch goes without waiting its turn.
    void ending();
    // Returns when every batch handed off so far is formatted.
    void wait_formatted();
    // Ends the thread (what is pending is not formatted).
    void stop();

    // For the server's threads.
    std::string devices_json();
    std::string history_list_json();
    // The device's --json object or history; false when it is not on the page.
    bool device_json(const std::string &key, std::string &out);
    bool history_json(const std::string &key, std::string &out);
    // The devices' series and the pipeline's counters.
    std::string metrics();
    // The event stream's first event: the settings, what was heard, every device.
    std::string hello();

private:
    // The page's field list per type, on the formatting thread.
    struct device_meta {
        int                      type = -1;
        std::string              fields_json;
        std::vector<std::string> chart_names;
    };
    // What the server reads, under state_lock_.
    struct published_device {
        std::string  json;  // exactly the --json object
        std::string  event; // the page's: address, name, received, fields, reading
        history_ring history;
        int          type = -1;
    };

    void        loop();
    void        format(hand_off_batch &batch);
    void        add_history(history_ring &h, const ostrelble_record_t &record, int64_t t_ms);
    static void describe(const ostrelble_record_t &record, device_meta &m);

    const settings                                 settings_;
    const std::function<void(const std::string &)> broadcast_;
    // Between the pipeline's thread and the formatting thread.
    std::mutex              lock_;
    std::condition_variable wake_, formatted_;
    hand_off_batch          pending_;
    bool                    stopping_ = false;
    bool                    ending_   = false;
    uint64_t                handed_ = 0, done_ = 0; // hand-offs made and formatted
    std::thread             thread_;
    // The formatting thread only.
    std::map<uint64_t, device_meta> meta_;
    reading_json                    json_;
    std::vector<float>              chart_values_;
    // Shared with the server's threads.
    std::mutex                              state_lock_;
    std::map<std::string, published_device> devices_;
    prometheus_table                        table_;
    std::string                             counters_text_;
    std::string                             heard_json_ = "null";
};

} // namespace cli

#endif
