// SPDX-License-Identifier: MIT
#include "sinks/http/http_formatter.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "field_units.h"
#include "number_text.h"
#include "record_fields.h"
#include "sinks/json_text.h"

namespace cli {

namespace {

using steady = std::chrono::steady_clock;
using fields::field;
using fields::value_kind;

constexpr auto format_every = std::chrono::milliseconds(100);

// The fields every record starts with (type, model, nonce): the card's
// title says what they say.
bool is_header(const field &f)
{
    // A field belongs to the header when its row pointer lies inside the header table, so this
    // holds only for fields whose row points into the tables themselves, not at a copy.
    const fields::field_info *begin = fields::rows::header;
    return f.row >= begin && f.row < begin + sizeof fields::rows::header / sizeof fields::rows::header[0];
}

// Fields with a unit can be charted: measurements, Wh, minutes.
bool charted(const field &f)
{
    // describe() picks the chart names with this test and add_history() the chart values, so a
    // change here moves both.
    return f.kind != value_kind::text && f.row->unit != fields::unit::none && !is_header(f);
}

int64_t reading_time_ms(const reading &r)
{
    return r.ad.time_us ? *r.ad.time_us / 1000 : wall_ms();
}

// What the run has heard, as the summary on standard error counts it.
std::string heard_json(const counter_snapshot &c)
{
    // Made an array explicitly: with nothing skipped it prints as [] rather than null, and each
    // pair goes in as [reason, count].
    ordered_json skipped = ordered_json::array();
    for (const auto &k : c.skipped)
        skipped.push_back({k.first, k.second});
    return json_dump(
        {{"advertisements", c.seen}, {"decoded", c.decoded}, {"failed", c.failures}, {"skipped", skipped}});
}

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
    counter("ostrelble_failures_total",
            "Advertisements of ours that failed (key mismatch, corrupt, unsupported; a line without its key)",
            c.failures);
    counter("ostrelble_broken_inputs_total", "Inputs that could not be read to their end", c.broken);
    t += "# HELP ostrelble_skipped_total Advertisements that are not ours, by reason\n"
         "# TYPE ostrelble_skipped_total counter\n";
    // With nothing skipped yet, one sample of 0 keeps the metric from being declared without a
    // value.
    if (c.skipped.empty())
        t += "ostrelble_skipped_total{reason=\"other companies\"} 0\n";
    for (const auto &k : c.skipped)
        t += "ostrelble_skipped_total{reason=\"" + prometheus_label_value(k.first) + "\"} " + std::to_string(k.second) +
             "\n";
    // From the first step on: a scan whose watchdog never acted has none.
    if (!c.steps.empty())
        t += "# HELP ostrelble_watchdog_steps_total Steps the scan's watchdog took for a silent adapter\n"
             "# TYPE ostrelble_watchdog_steps_total counter\n";
    for (const auto &k : c.steps)
        t += "ostrelble_watchdog_steps_total{step=\"" + prometheus_label_value(k.first) + "\"} " +
             std::to_string(k.second) + "\n";
    for (const sink_counter &k : c.sinks)
        if (std::string(k.name) != "ostrelble_http_streams_dropped_total")
            counter(k.name, k.help, k.value);
    return t;
}

} // namespace

int64_t wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

http_formatter::http_formatter(const settings &s, std::function<void(const std::string &)> broadcast)
    : settings_(s), broadcast_(std::move(broadcast)), table_(s.max_devices)
{
    // Like the server's threads, it leaves SIGINT and SIGTERM to the pipeline's.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // A new thread inherits its creator's signal mask, so the signals are blocked before the
    // thread exists; blocking them inside loop() would leave a moment in which it could take one.
    // The caller's own mask is put back on both paths out.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw sink_error("--http: cannot start a thread", 2);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void http_formatter::ending()
{
    std::lock_guard<std::mutex> g(lock_);
    ending_ = true;
}

// Waits for what was handed over before the call, not for an empty queue: if handed_ is 7 now, it
// returns once done_ reaches 7, even if batch 8 is already waiting. done_ also advances past a
// batch that failed, and stop() ends the wait early.
void http_formatter::wait_formatted()
{
    std::unique_lock<std::mutex> g(lock_);
    const uint64_t               target = handed_;
    formatted_.wait(g, [this, target] { return done_ >= target || stopping_; });
}

void http_formatter::stop()
{
    {
        // The flag is set under lock_ so that loop() cannot miss it between testing its condition
        // and going to sleep. The lock is released before the join, because loop() needs it to
        // wake and leave. A batch still pending is then not formatted.
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void http_formatter::loop()
{
    hand_off_batch               batch;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stopping_ || !pending_.slots.empty() || pending_.counted; });
        if (stopping_)
            break;
        // batch is empty here, so the swap leaves pending_ empty for the next hand-off. handed_ is
        // read under the same lock, so anything handed over during the formatting is not counted
        // as done.
        std::swap(batch, pending_);
        const uint64_t gen = handed_;
        // Formatting runs without lock_, so a hand-off does not wait for it; format() takes
        // state_lock_ instead, and the two are not held together.
        g.unlock();
        try {
            format(batch);
        } catch (const std::exception &) {
            // Out of memory: this batch is lost, the next one comes.
        }
        // Emptied before the lock is taken again: the next swap must give pending_ an empty batch,
        // and freeing the records need not hold up a hand-off.
        batch = hand_off_batch();
        g.lock();
        done_ = gen;
        formatted_.notify_all();
        // At most ten batches a second; the end of the input does not wait.
        wake_.wait_for(g, format_every, [this] { return stopping_ || ending_; });
    }
    // Waiters in wait_formatted() would otherwise sleep on after a stop, as done_ no longer moves.
    formatted_.notify_all();
}

// Holds state_lock_ over the whole batch, so a request sees the devices before it or after it, not
// halfway. The stream events are gathered on the way and sent in one broadcast at the end.
void http_formatter::format(hand_off_batch &batch)
{
    const auto                   now      = steady::now();
    const int64_t                received = wall_ms();
    std::string                  events; // one batch for the streams
    std::unique_lock<std::mutex> g(state_lock_);
    // Before the batch: a device forgotten and heard again since is new.
    for (const auto &f : batch.forgotten) {
        meta_.erase(f.first);
        devices_.erase(f.second);
    }
    for (auto &entry : batch.slots) {
        device_slot &d = entry.second;
        device_meta &m = meta_[entry.first];
        // The field list depends only on the record type, so it is built once and again only when
        // the device sends another type.
        if (m.type != static_cast<int>(d.record.type))
            describe(d.record, m);
        const reading     r{d.ad, d.record, d.has_payload ? &d.payload : nullptr, d.name, d.plausible};
        published_device &p = devices_[d.key];
        // format() returns a view into its reused buffer, valid until its next call, hence the
        // copy.
        p.json              = std::string(json_.format(r));
        // The reading's own clock, so a card's age is measured on it (a
        // capture's time when replaying one).
        const int64_t at = d.ad.time_us ? *d.ad.time_us / 1000 : received;
        ordered_json  head;
        head["address"]  = d.key;
        head["name"]     = d.name != nullptr ? ordered_json(*d.name) : ordered_json(nullptr);
        head["received"] = at;
        p.event          = json_spliced(head, {{"fields", m.fields_json}, {"reading", p.json}});
        // In an event stream a line break ends the data line and an empty line ends the event, so
        // p.event must stay on one line.
        events += "event: reading\ndata: ";
        events += p.event;
        events += "\n\n";
        table_.add(r, now);
        // Another record type has other charted fields, and old rows would not fit the new names,
        // so the history starts over.
        if (p.type != m.type) {
            p.history.reset(settings_.history, m.chart_names);
            p.type = m.type;
        }
        if (settings_.history != 0) {
            // Closed points come before the current reading: the ring compares only with its
            // newest point, so the order of adding is the order of the chart.
            for (const auto &point : d.closed)
                add_history(p.history, point.second, point.first);
            add_history(p.history, d.record, reading_time_ms(r));
        }
    }
    if (batch.counted && batch.counters.valid) {
        counters_text_ = tool_counters(batch.counters);
        // While no device shows, the page says what was heard instead.
        std::string heard = heard_json(batch.counters);
        // Kept up to date even while devices show, because hello() sends it to each new stream;
        // the event itself goes out only on a change and with no device listed.
        if (heard != heard_json_) {
            heard_json_ = std::move(heard);
            if (devices_.empty())
                events += "event: heard\ndata: " + heard_json_ + "\n\n";
        }
    }
    // Released before the broadcast: the mutex is not recursive, so a callback that came back to
    // hello() or metrics() would deadlock.
    g.unlock();
    if (!events.empty())
        broadcast_(events);
}

void http_formatter::add_history(history_ring &h, const ostrelble_record_t &record, int64_t t_ms)
{
    fields::field_list list;
    fields::record_fields(record, list);
    // Every value starts as NaN, which the ring prints as null, so a field that is not available
    // needs no case of its own.
    chart_values_.assign(h.names().size(), std::numeric_limits<float>::quiet_NaN());
    size_t i = 0;
    for (const field &f : list) {
        if (!charted(f) || i >= chart_values_.size())
            continue;
        // Rounded before it is narrowed to float, so the ring's seven digits print 13.24 and not
        // the noise behind it.
        if (f.available)
            chart_values_[i] = static_cast<float>(
                f.kind == value_kind::integer ? static_cast<double>(f.integer) : fields::rounded(f.number, f.decimals));
        // Advances for an unavailable field too; otherwise the values after it would slide under
        // the wrong names.
        ++i;
    }
    h.add(t_ms, settings_.history_step, chart_values_);
}

// The page's list of fields for this record type: name, title, unit,
// decimals, whether it is charted, hex digits (as the readable line
// writes an alarm). What the line never shows and no name stands for
// (the aux input's mode: its two readings say it) is left out.
void http_formatter::describe(const ostrelble_record_t &record, device_meta &m)
{
    fields::field_list list;
    fields::record_fields(record, list);
    ordered_json shown = ordered_json::array();
    m.chart_names.clear();
    for (const field &f : list) {
        if (is_header(f))
            continue;
        // A number the readable line never shows is still listed when the record has a field of
        // the same name plus "_name", since that text stands for it.
        const std::string with_name = std::string(f.name) + "_name";
        const bool named = std::any_of(list.begin(), list.end(), [&](const field &g) { return g.name == with_name; });
        if (f.row->in_text == fields::shown::never && f.kind != value_kind::text && !named)
            continue;
        const bool chart = charted(f);
        // add_history() matches values to these names by position alone, so both loops must pick
        // the same fields in the same order.
        if (chart)
            m.chart_names.push_back(f.name);
        // The six values carry no keys: their order is what a reader of the list relies on.
        shown.push_back({std::string(f.name), std::string(f.row->title),
                         std::string(fields::unit_of(f.row->unit).symbol), f.decimals, chart, f.row->hex_digits});
    }
    m.fields_json = json_dump(shown);
    // Set last: if building the list throws, the type still differs and the next reading tries
    // again.
    m.type        = static_cast<int>(record.type);
}

std::string http_formatter::devices_json()
{
    std::lock_guard<std::mutex>   g(state_lock_);
    // These are views into devices_, so the lock must last until json_array() has built its own
    // string.
    std::vector<std::string_view> objects;
    objects.reserve(devices_.size());
    for (const auto &d : devices_)
        objects.push_back(d.second.json);
    return json_array(objects);
}

std::string http_formatter::history_list_json()
{
    std::lock_guard<std::mutex> g(state_lock_);
    ordered_json                list = ordered_json::array();
    for (const auto &d : devices_)
        list.push_back(
            {{"address", d.first}, {"points", d.second.history.size()}, {"fields", d.second.history.names()}});
    return json_dump(list);
}

bool http_formatter::device_json(const std::string &key, std::string &out)
{
    std::lock_guard<std::mutex> g(state_lock_);
    const auto                  it = devices_.find(key);
    if (it == devices_.end())
        return false;
    out = it->second.json;
    return true;
}

bool http_formatter::history_json(const std::string &key, std::string &out)
{
    std::lock_guard<std::mutex> g(state_lock_);
    const auto                  it = devices_.find(key);
    if (it == devices_.end())
        return false;
    // The whole ring is printed under the lock, so a long history holds up format() for that time.
    out = it->second.history.json(it->first, settings_.history_step);
    return true;
}

std::string http_formatter::metrics()
{
    std::lock_guard<std::mutex> g(state_lock_);
    // Stale devices are dropped when metrics are asked for, not by a timer, and on the steady
    // clock that format() passes to table_.add(), so a change of the system time does not age
    // them.
    table_.drop_stale(settings_.stale_s, steady::now());
    return table_.render() + counters_text_;
}

// The first event of a stream: the full state, with each device's entry the same object its last
// reading event carried. The retry line asks the client to wait 2000 ms before it reconnects.
std::string http_formatter::hello()
{
    std::lock_guard<std::mutex>   g(state_lock_);
    std::vector<std::string_view> events;
    events.reserve(devices_.size());
    for (const auto &d : devices_)
        events.push_back(d.second.event);
    ordered_json head;
    head["now"]            = wall_ms();
    head["stale_s"]        = json_number(settings_.stale_s);
    head["history_step_s"] = json_number(settings_.history_step);
    head["history"]        = settings_.history;
    return "retry: 2000\nevent: hello\ndata: " +
           json_spliced(head, {{"heard", heard_json_}, {"devices", json_array(events)}}) + "\n\n";
}

} // namespace cli
