// SPDX-License-Identifier: MIT
#include <math.h>

#include <CLI/CLI.hpp>
#include <chrono>

#include "policies/policy_changes.h"

#include "core/reading_time.h"
#include "core/registry.h"

namespace cli {

namespace {

// Six address bytes fit below bit 48; lines without an address share one id.
constexpr uint64_t no_address = uint64_t(1) << 48;

// Packs the address with its first byte highest, so 01 02 03 04 05 06 becomes 0x010203040506. Six
// bytes stay below no_address, so a real device cannot share the id of the lines without one.
uint64_t device_id(const std::optional<address> &device)
{
    if (!device)
        return no_address;
    uint64_t id = 0;
    for (const uint8_t b : *device)
        id = id << 8 | b;
    return id;
}

} // namespace

bool publish_policy::admit(const std::optional<address> &device, const bytes &data, int64_t time_us)
{
    // With no reading to keep, a held-back call is counted at once and release() never sees it.
    return judge(device, data, time_us, nullptr);
}

bool publish_policy::admit(const reading &r, int64_t time_us)
{
    return judge(r.ad.device, r.ad.data, time_us, &r);
}

// Takes the later of the two limits, counted from the last emission. With an emission at 0 s, a
// heartbeat of 60 s and an interval of 10 s, unchanged data is due at 60 s and changed data at 10
// s; an interval of 90 s would move both to 90 s.
int64_t publish_policy::due(const entry &e, const bytes &data) const
{
    int64_t at = e.last_emit_us;
    if (settings_.changes && data == e.last_data) {
        if (settings_.heartbeat_us <= 0)
            return -1; // unchanged data never passes by itself
        at += settings_.heartbeat_us;
    }
    if (settings_.min_interval_us > 0 && e.last_emit_us + settings_.min_interval_us > at)
        at = e.last_emit_us + settings_.min_interval_us;
    return at;
}

bool publish_policy::judge(const std::optional<address> &device, const bytes &data, int64_t time_us, const reading *r)
{
    ++seen_;
    const uint64_t id = device_id(device);
    auto           it = table_.find(id);
    if (it == table_.end()) {
        // The test for an empty list lets a capacity of 0 still hold one device. An evicted device
        // that returns is treated as new, so its next reading passes whatever its data.
        if (table_.size() >= settings_.capacity && !lru_.empty()) {
            if (lru_.back().pending) {
                --pending_;
                ++(lru_.back().pending->over_rate ? held_rate_ : held_unchanged_);
            }
            // The map entry goes first because its key is read from the list node that pop_back()
            // destroys.
            table_.erase(lru_.back().id);
            lru_.pop_back();
            ++evicted_;
        }
        lru_.push_front(entry{id, data, time_us, std::nullopt});
        table_.emplace(id, lru_.begin());
        return true;
    }
    // splice() relinks the node without invalidating iterators, so the one stored in table_ stays
    // good and needs no update.
    lru_.splice(lru_.begin(), lru_, it->second);
    entry &e = *it->second;
    // A newer reading replaces a held one, which stays held back for good.
    if (e.pending) {
        ++(e.pending->over_rate ? held_rate_ : held_unchanged_);
        e.pending.reset();
        --pending_;
    }
    int64_t elapsed = time_us - e.last_emit_us;
    if (elapsed < 0) {
        // Moves the start of the interval without an emission; last_data stays, so changed data
        // still passes when no rate cap is set.
        e.last_emit_us = time_us;
        elapsed        = 0;
    }
    bool over_rate = false;
    // The rate is tested before the data, so an unchanged reading inside the interval counts as
    // over the rate, not as unchanged.
    if (settings_.min_interval_us > 0 && elapsed < settings_.min_interval_us)
        over_rate = true;
    else if (!(settings_.changes && data == e.last_data &&
               (settings_.heartbeat_us <= 0 || elapsed < settings_.heartbeat_us))) {
        e.last_data    = data;
        e.last_emit_us = time_us;
        return true;
    }
    // due() gives -1 for unchanged data with no heartbeat. Such a reading can never pass later, so
    // it is counted now instead of stored.
    const int64_t at = r != nullptr ? due(e, data) : -1;
    if (at < 0) {
        ++(over_rate ? held_rate_ : held_unchanged_);
        return false;
    }
    // Counted when it is dropped for good, or not at all once released.
    held h;
    h.ad          = r->ad;
    h.record      = r->record;
    h.has_payload = r->payload != nullptr;
    // The reading only points at its payload, so the bytes are copied to last until release. The
    // name stays a pointer, and its string must outlive the held reading.
    if (h.has_payload)
        h.payload = *r->payload;
    h.name      = r->name;
    h.due_us    = at;
    h.over_rate = over_rate;
    e.pending   = std::move(h);
    ++pending_;
    return false;
}

int64_t publish_policy::release(int64_t now_us, const std::function<void(const reading &)> &emit)
{
    if (pending_ == 0)
        return -1;
    int64_t next = -1;
    // The list runs from most to least recently seen, so walking it backwards serves the longest
    // silent device first. Releasing does not change that order.
    for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {
        entry &e = *it;
        if (!e.pending)
            continue;
        if (e.pending->due_us > now_us) {
            if (next < 0 || e.pending->due_us < next)
                next = e.pending->due_us;
            continue;
        }
        // The held reading is moved out and the entry updated before emit() runs, so the policy's
        // state is already settled during the callback. The payload pointer passed to it is good
        // only until this local goes away.
        held h = std::move(*e.pending);
        e.pending.reset();
        --pending_;
        e.last_data    = h.ad.data;
        // Uses the due time, not now_us, so a late call does not shift the schedule: a 60 s
        // heartbeat due at 60 s but released at 61.5 s is next due at 120 s.
        e.last_emit_us = h.due_us;
        const reading r{h.ad, h.record, h.has_payload ? &h.payload : nullptr, h.name};
        emit(r);
    }
    return next;
}

std::string publish_policy::summary() const
{
    // Readings still held when the run ends were held back for good.
    uint64_t held_rate = held_rate_, held_unchanged = held_unchanged_;
    // Counts into local copies, so the summary can be asked for repeatedly without changing the
    // totals.
    for (const entry &e : lru_)
        if (e.pending)
            ++(e.pending->over_rate ? held_rate : held_unchanged);
    const uint64_t held_back = held_unchanged + held_rate;
    if (held_back == 0 && evicted_ == 0)
        return std::string();
    std::string s = "policy: " + std::to_string(held_back) + " of " + std::to_string(seen_) + " readings held back (" +
                    std::to_string(held_unchanged) + " unchanged, " + std::to_string(held_rate) + " over the rate)";
    if (evicted_ != 0)
        s += ", " + std::to_string(evicted_) + " devices evicted from a table of " + std::to_string(settings_.capacity);
    return s;
}

namespace {

int64_t to_us(double seconds)
{
    // Rounds instead of truncating, so a product just under a whole microsecond does not lose one;
    // 1.5 s becomes 1500000.
    return static_cast<int64_t>(llround(seconds * 1e6));
}

class changes_policy : public policy {
public:
    explicit changes_policy(const publish_settings &s) : policy_(s) {}

    bool admit(const reading &r) override
    {
        // Both clocks are noted together, since tick() adds the host time passed since clock_at_
        // to clock_us_. If the last reading was at 5 s and 2 s have gone by, now is 7 s.
        clock_us_ = reading_time_us(r.ad);
        clock_at_ = steady::now();
        return policy_.admit(r, clock_us_);
    }
    // The readings' clock (a capture's may be years old) moves on with the
    // host's from the last reading.
    int64_t tick(const std::function<void(const reading &)> &emit) override
    {
        const int64_t now = clock_us_ +
                            std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - clock_at_).count();
        const int64_t next = policy_.release(now, emit);
        // Turns the due time into a wait in microseconds. release() has already emitted what was
        // due by now, so the wait is above zero.
        return next < 0 ? -1 : next - now;
    }
    std::string summary() const override { return policy_.summary(); }

private:
    using steady = std::chrono::steady_clock;

    publish_policy     policy_;
    int64_t            clock_us_ = 0;
    steady::time_point clock_at_{};
};

class changes_kind : public policy_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_flag("--changes", changes_,
                     "Emit a device's reading only when its data differs from the last one emitted");
        cmd.add_option("--heartbeat", heartbeat_s_,
                       "With --changes, re-emit an unchanged reading at most this often (implies --changes)")
            ->type_name("SECONDS")
            ->check(CLI::PositiveNumber);
        cmd.add_option("--min-interval", min_interval_s_, "At most one reading per device this often")
            ->type_name("SECONDS")
            ->check(CLI::PositiveNumber);
    }
    bool                    selected() const override { return changes_ || heartbeat_s_ > 0 || min_interval_s_ > 0; }
    std::unique_ptr<policy> make(size_t max_devices) override
    {
        publish_settings s;
        // judge() and due() look at the heartbeat only when changes is set, so a heartbeat alone
        // has to switch it on.
        s.changes         = changes_ || heartbeat_s_ > 0;
        s.heartbeat_us    = to_us(heartbeat_s_);
        s.min_interval_us = to_us(min_interval_s_);
        s.capacity        = max_devices;
        return std::make_unique<changes_policy>(s);
    }

private:
    bool   changes_        = false;
    // Zero stands for an option not given; the PositiveNumber check refuses it on the command
    // line.
    double heartbeat_s_    = 0;
    double min_interval_s_ = 0;
};

} // namespace

void register_changes_policy(registry &r)
{
    r.add(std::make_unique<changes_kind>());
}

} // namespace cli
