// SPDX-License-Identifier: MIT
// A scenario for `ostrelble simulate`: devices, each with address, key,
// record type and, per field, a value that changes with time (a constant, a
// daily curve, a ramp, a random walk, ...), over a duration at an interval.
// The format is documented in docs/tool.md; this file reads it and says at
// each moment what every device sends. Randomness comes from the scenario's
// seed alone, so the same file makes the same capture.
#ifndef OSTRELBLE_CLI_SCENARIO_H
#define OSTRELBLE_CLI_SCENARIO_H

#include <stdint.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reading_values.h"

namespace cli {

// How one field's value follows time.
class field_source {
public:
    virtual ~field_source() = default;
    // The value at `t` seconds since the scenario's start, `local_s` the
    // seconds since local midnight (curves by time of day), `dt` seconds
    // after the device's last advertisement; `so_far` the device's fields
    // before this one, at this moment.
    virtual encode::value at(double t, double local_s, double dt, const std::vector<encode::named_value> &so_far,
                             std::mt19937_64 &rng) = 0;
};

struct scenario_device {
    std::array<uint8_t, 6>                                             address{}; // display order
    bool                                                               random_address = true;
    std::array<uint8_t, 16>                                            key{};
    std::string                                                        name;
    uint8_t                                                            record_type = 1;
    uint16_t                                                           model_id    = 0;
    double                                                             interval_s  = 1;
    double                                                             rssi_min = -60, rssi_max = -60;
    double                                                             loss = 0; // share of advertisements lost
    std::vector<std::pair<std::string, std::unique_ptr<field_source>>> fields;
};

struct scenario {
    int64_t                      start_us     = 0; // Unix time
    double                       utc_offset_s = 0; // local time for the curves by time of day
    double                       duration_s   = 3600;
    uint64_t                     seed         = 1;
    std::vector<scenario_device> devices;
};

// Plays a scenario's devices: what each sends at a time. Devices are asked
// in time order; randomness is drawn in that order, from the seed.
class scenario_player {
public:
    explicit scenario_player(scenario &sc);
    // The manufacturer data device `i` sends `t` seconds after the start,
    // with the next nonce; false with `error` naming the device, the time
    // and the field when a value cannot be sent.
    bool             advertisement(size_t i, double t, std::vector<uint8_t> &adv, std::string &error);
    std::mt19937_64 &rng() { return rng_; }

private:
    struct state {
        uint16_t nonce;
        double   last_s = -1;
    };
    scenario          &sc_;
    std::mt19937_64    rng_;
    std::vector<state> devices_;
};

// Reads a scenario file's text; false with `error` naming the place
// ("devices[1].fields.pv_power_w: ...").
bool parse_scenario(const std::string &text, scenario &out, std::string &error);

// "90", "90s", "15m", "24h", "2d" in seconds; false for anything else.
bool parse_duration(const std::string &text, double &seconds);

} // namespace cli

#endif
