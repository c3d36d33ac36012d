// SPDX-License-Identifier: MIT
#include "publish_policy.h"

namespace cli {

namespace {

// Six address bytes fit below bit 48; lines without an address share one id.
constexpr uint64_t no_address = uint64_t(1) << 48;

// Judges each reading against the last one emitted for the same device, and counts what it holds
// back. lru_ owns the entries with the most recently seen first, and table_ finds them by id, so
// both must change together. A refused reading is not stored, and leaves the last emitted data as
// it was.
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
            // The id is read from the list entry, so this must come before pop_back.
            table_.erase(lru_.back().id);
            lru_.pop_back();
            ++evicted_;
        }
        lru_.push_front(entry{id, data, time_us});
        table_.emplace(id, lru_.begin());
        return true;
    }
    // Moves the node without invalidating the iterator in table_. Refused readings also count as
    // seen, so a busy device is not evicted for being held back.
    lru_.splice(lru_.begin(), lru_, it->second);
    entry  &e       = *it->second;
    int64_t elapsed = time_us - e.last_emit_us;
    if (elapsed < 0) {
        e.last_emit_us = time_us;
        elapsed        = 0;
    }
    // Tested first, so unchanged data inside the interval counts as over the rate. With 10 s and
    // an emission at 100 s, a reading at 104 s is refused and one at 110 s goes on to the data
    // check.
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

} // namespace cli
