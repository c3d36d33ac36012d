// SPDX-License-Identifier: MIT
#include "policies/policy_merge.h"

#include <math.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>

#include "core/registry.h"

namespace cli {

namespace {

constexpr size_t  max_copies_kept    = 128; // advertisements remembered per device within the window
constexpr size_t  max_receivers      = 16;  // per device; the one heard longest ago makes room
constexpr size_t  max_samples        = 32;  // per receiver within the RSSI window
// Floor for the RSSI window, which is otherwise ten merge windows: merging over 0.5 s would give 5
// s and gets 10 s, while 2 s gives 20 s.
constexpr int64_t min_rssi_window_us = 10 * 1000000;

} // namespace

// The -1000 for no samples lies far below any real dBm value, so a receiver without samples loses
// to one that has them.
double merge_table::receiver_state::mean() const
{
    if (samples.empty())
        return -1000;
    double sum = 0;
    for (const auto &s : samples)
        sum += s.second;
    return sum / static_cast<double>(samples.size());
}

merge_table::merge_table(const merge_settings &s)
    : s_(s), rssi_window_us_(std::max<int64_t>(10 * s.window_us, min_rssi_window_us))
{
}

merge_table::device_state &merge_table::device(const address &a, int64_t now_us)
{
    auto it = devices_.find(a);
    if (it != devices_.end())
        return it->second;
    // The scan over the table runs only when a new device meets a full one. Erasing a device also
    // drops its remembered advertisements, so a later copy of one passes as new.
    if (devices_.size() >= s_.capacity && !devices_.empty()) {
        auto oldest = devices_.begin();
        for (auto d = devices_.begin(); d != devices_.end(); ++d)
            if (d->second.last_us < oldest->second.last_us)
                oldest = d;
        devices_.erase(oldest);
        ++evicted_;
    }
    device_state &d = devices_[a];
    d.last_us       = now_us;
    return d;
}

void merge_table::take_rssi(device_state &d, const advertisement &ad, int64_t now_us)
{
    auto r = std::find_if(d.receivers.begin(), d.receivers.end(),
                          [&](const receiver_state &x) { return x.name == ad.receiver; });
    if (r == d.receivers.end()) {
        if (d.receivers.size() >= max_receivers) {
            auto oldest = std::min_element(
                d.receivers.begin(), d.receivers.end(),
                [](const receiver_state &x, const receiver_state &y) { return x.last_us < y.last_us; });
            // d.best is an index, and erasing shifts the receivers behind the erased one: with
            // best 5 and 2 erased, best becomes 4. If the best itself goes, has_best is cleared
            // and choose_best() picks afresh.
            const size_t at = static_cast<size_t>(oldest - d.receivers.begin());
            if (d.has_best && d.best == at)
                d.has_best = false;
            else if (d.has_best && d.best > at)
                --d.best;
            d.receivers.erase(oldest);
        }
        d.receivers.push_back(receiver_state{ad.receiver, {}, now_us});
        // push_back() may move the whole vector, so the iterator is taken again.
        r = d.receivers.end() - 1;
    }
    r->last_us = now_us;
    // An advertisement without RSSI still marks its receiver as heard but adds nothing to the
    // mean.
    if (ad.rssi_dbm) {
        r->samples.emplace_back(now_us, *ad.rssi_dbm);
        if (r->samples.size() > max_samples)
            r->samples.pop_front();
    }
    // Trims each receiver of the device, not just the one heard now, so one that fell silent loses
    // its old samples too.
    for (receiver_state &x : d.receivers)
        while (!x.samples.empty() && x.samples.front().first < now_us - rssi_window_us_)
            x.samples.pop_front();
}

// Needs take_rssi() to have run first, which leaves at least one receiver in the list. On equal
// means the earlier receiver stays on top.
void merge_table::choose_best(device_state &d, int64_t now_us)
{
    size_t top = 0;
    for (size_t i = 1; i < d.receivers.size(); ++i)
        if (d.receivers[i].mean() > d.receivers[top].mean())
            top = i;
    // has_best is tested first because d.best may be a stale index when it is false.
    const bool best_gone = !d.has_best || d.receivers[d.best].samples.empty() ||
                           d.receivers[d.best].last_us < now_us - rssi_window_us_;
    // With a hysteresis of 6 dB and the best at -70, a receiver at -64 does not take over but one
    // at -63 does. This keeps two similar receivers from alternating.
    if (best_gone || d.receivers[top].mean() > d.receivers[d.best].mean() + s_.hysteresis_db) {
        d.best     = top;
        d.has_best = true;
    }
    d.signals.clear();
    for (const receiver_state &x : d.receivers)
        if (!x.samples.empty())
            d.signals.push_back(receiver_signal{x.name, static_cast<int>(lround(x.mean()))});
}

bool merge_table::copy(const advertisement &ad, int64_t now_us)
{
    if (!ad.device)
        return false; // nothing to tell copies apart by
    device_state &d = device(*ad.device, now_us);
    // device() sets the time only for a new entry; a known one is refreshed here, or it would look
    // oldest and be evicted while still active.
    d.last_us       = now_us;
    // Signal strength is taken before the duplicate test, so merged copies also help to choose the
    // best receiver.
    take_rssi(d, ad, now_us);
    choose_best(d, now_us);
    while (!d.heard.empty() && d.heard.front().first < now_us - s_.window_us)
        d.heard.pop_front();
    // A match does not renew the stored time, so the window runs from the first hearing: with 1 s,
    // data heard at 0 s is merged at 0.6 s and passes again at 1.2 s.
    for (const auto &h : d.heard)
        if (h.second == ad.data) {
            ++copies_;
            return true;
        }
    if (d.heard.size() >= max_copies_kept)
        d.heard.pop_front();
    d.heard.emplace_back(now_us, ad.data);
    return false;
}

bool merge_table::best(const advertisement &ad, std::string &receiver, int &rssi_dbm) const
{
    if (!ad.device)
        return false;
    const auto it = devices_.find(*ad.device);
    if (it == devices_.end() || !it->second.has_best)
        return false;
    const receiver_state &b = it->second.receivers[it->second.best];
    receiver                = b.name;
    // A best receiver can be chosen while none has samples. The name is already written by then,
    // so callers may use the outputs only when this returns true.
    if (b.samples.empty())
        return false;
    rssi_dbm = static_cast<int>(lround(b.mean()));
    return true;
}

// The pointer leads into the table: the next copy() for the device rewrites the list, and evicting
// the device ends it.
const std::vector<receiver_signal> *merge_table::receivers(const advertisement &ad) const
{
    if (!ad.device)
        return nullptr;
    const auto it = devices_.find(*ad.device);
    return it == devices_.end() || it->second.signals.empty() ? nullptr : &it->second.signals;
}

namespace {

class merge_policy : public policy {
public:
    explicit merge_policy(const merge_settings &s) : table_(s), window_s_(static_cast<double>(s.window_us) / 1e6) {}

    // Merging happens in duplicate(), so nothing is held back here.
    bool admit(const reading &) override { return true; }

    bool duplicate(const advertisement &ad) override
    {
        // Uses the host's steady clock, so the window measures arrival here and wall clock changes
        // do not affect it.
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        return table_.copy(ad, now);
    }

    // Relies on duplicate() having put the advertisement into the table, as only copy() updates
    // the best receiver.
    bool rewrite(const advertisement &ad, advertisement &out, const std::vector<receiver_signal> *&receivers) override
    {
        std::string name;
        int         rssi = 0;
        if (!table_.best(ad, name, rssi))
            return false;
        // Set before the comparison below, so the caller gets the receiver list even when the
        // advertisement needs no change and out is left alone.
        receivers = table_.receivers(ad);
        if (name == ad.receiver && ad.rssi_dbm && *ad.rssi_dbm == rssi)
            return false;
        out          = ad;
        out.receiver = name;
        out.rssi_dbm = rssi;
        return true;
    }

    bool merges() const override { return true; }

    std::string summary() const override
    {
        char window[32];
        // %g drops trailing zeros, so the window prints as 0.5 or 2.
        snprintf(window, sizeof window, "%g", window_s_);
        std::string s = "merge: " + std::to_string(table_.copies()) + " copies of an advertisement within " + window +
                        " s merged";
        if (table_.evicted() != 0)
            s += ", " + std::to_string(table_.evicted()) + " devices forgotten beyond --max-devices";
        return s;
    }

private:
    merge_table table_;
    double      window_s_;
};

class merge_kind : public policy_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--merge", window_s_,
                       "Several receivers, one reading per advertisement: copies of one within SECONDS are "
                       "merged, and readings carry the device's best receiver (mean RSSI, with hysteresis)")
            ->type_name("SECONDS")
            ->check(CLI::Range(0.001, 3600.0));
        cmd.add_option("--merge-hysteresis", hysteresis_db_,
                       "How much stronger (dB) another receiver must be to become a device's best")
            ->capture_default_str()
            ->type_name("DB")
            ->check(CLI::Range(0.0, 100.0));
    }
    // Zero means --merge was not given, as the accepted range starts at 0.001. The hysteresis
    // alone does not select the policy.
    bool                    selected() const override { return window_s_ > 0; }
    std::unique_ptr<policy> make(size_t max_devices) override
    {
        merge_settings s;
        s.window_us     = static_cast<int64_t>(llround(window_s_ * 1e6));
        s.hysteresis_db = hysteresis_db_;
        s.capacity      = max_devices;
        return std::make_unique<merge_policy>(s);
    }

private:
    double window_s_      = 0;
    double hysteresis_db_ = 6;
};

} // namespace

void register_merge_policy(registry &r)
{
    r.add(std::make_unique<merge_kind>());
}

} // namespace cli
