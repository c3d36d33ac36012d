// SPDX-License-Identifier: MIT
// --changes, --heartbeat, --min-interval and --max-devices: the publishing
// policy of publish_policy.h for every sink.
#include <math.h>

#include <CLI/CLI.hpp>

#include "publish_policy.h"
#include "reading_time.h"
#include "registry.h"

namespace cli {

namespace {

// Connects the command-line options to the publishing policy. changes_kind holds the parsed
// values, says whether the policy is wanted, and make() converts them into publish_settings for a
// new changes_policy. That object passes each reading's device, data and time to its
// publish_policy, which keeps all the state between readings.
int64_t to_us(double seconds)
{
    return static_cast<int64_t>(llround(seconds * 1e6));
}

class changes_policy : public policy {
public:
    explicit changes_policy(const publish_settings &s) : policy_(s) {}

    bool admit(const reading &r) override
    {
        // The time comes from the reading and not from the host at this point, so intervals follow
        // the readings' own clock.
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
        // The range keeps the capacity at 1 or more. This option alone does not select the policy,
        // as selected() ignores it.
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
        // A heartbeat only has meaning when unchanged data is held back, so giving one switches
        // that on. Without it heartbeat_us stays 0, and unchanged data is not repeated.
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
