// SPDX-License-Identifier: MIT
#include <math.h>

#include <CLI/CLI.hpp>

#include "policies/policy_changes.h"

#include "core/reading_time.h"
#include "core/registry.h"

namespace cli {

namespace {

// Six address bytes fit below bit 48; lines without an address share one id.
constexpr uint64_t no_address = uint64_t(1) << 48;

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
    ++seen_;
    const uint64_t id = device_id(device);
    auto           it = table_.find(id);
    if (it == table_.end()) {
        if (table_.size() >= settings_.capacity && !lru_.empty()) {
            table_.erase(lru_.back().id);
            lru_.pop_back();
            ++evicted_;
        }
        lru_.push_front(entry{id, data, time_us});
        table_.emplace(id, lru_.begin());
        return true;
    }
    lru_.splice(lru_.begin(), lru_, it->second);
    entry  &e       = *it->second;
    int64_t elapsed = time_us - e.last_emit_us;
    if (elapsed < 0) {
        e.last_emit_us = time_us;
        elapsed        = 0;
    }
    if (settings_.min_interval_us > 0 && elapsed < settings_.min_interval_us) {
        ++held_rate_;
        return false;
    }
    if (settings_.changes && data == e.last_data &&
        (settings_.heartbeat_us <= 0 || elapsed < settings_.heartbeat_us)) {
        ++held_unchanged_;
        return false;
    }
    e.last_data    = data;
    e.last_emit_us = time_us;
    return true;
}

std::string publish_policy::summary() const
{
    const uint64_t held = held_unchanged_ + held_rate_;
    if (held == 0 && evicted_ == 0)
        return std::string();
    std::string s = "policy: " + std::to_string(held) + " of " + std::to_string(seen_) + " readings held back (" +
                    std::to_string(held_unchanged_) + " unchanged, " + std::to_string(held_rate_) +
                    " over the rate)";
    if (evicted_ != 0)
        s += ", " + std::to_string(evicted_) + " devices evicted from a table of " +
             std::to_string(settings_.capacity);
    return s;
}

namespace {

int64_t to_us(double seconds)
{
    return static_cast<int64_t>(llround(seconds * 1e6));
}

class changes_policy : public policy {
public:
    explicit changes_policy(const publish_settings &s) : policy_(s) {}

    bool admit(const reading &r) override
    {
        return policy_.admit(r.ad.device, r.ad.data, reading_time_us(r.ad));
    }
    std::string summary() const override { return policy_.summary(); }

private:
    publish_policy policy_;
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
        cmd.add_option("--max-devices", capacity_,
                       "Devices the policy remembers; the longest unseen is forgotten first")
            ->capture_default_str()
            ->type_name("N")
            ->check(CLI::Range(1, 1000000));
    }
    bool selected() const override { return changes_ || heartbeat_s_ > 0 || min_interval_s_ > 0; }
    std::unique_ptr<policy> make() override
    {
        publish_settings s;
        s.changes         = changes_ || heartbeat_s_ > 0;
        s.heartbeat_us    = to_us(heartbeat_s_);
        s.min_interval_us = to_us(min_interval_s_);
        s.capacity        = capacity_;
        return std::make_unique<changes_policy>(s);
    }

private:
    bool   changes_        = false;
    double heartbeat_s_    = 0;
    double min_interval_s_ = 0;
    size_t capacity_       = 1024;
};

} // namespace

void register_changes_policy(registry &r)
{
    r.add(std::make_unique<changes_kind>());
}

} // namespace cli
