// SPDX-License-Identifier: MIT
// The watchdog of one adapter: from when it last heard anything, whether it
// is time to start discovery again, to power-cycle the adapter, or to say
// that neither helped. In one silence: a restart, a power cycle, the word
// that neither helped, then a restart each period (cheap, and what brings
// back a controller that recovers by itself). Anything heard ends the silence.
#ifndef OSTRELBLE_CLI_SCAN_WATCHDOG_H
#define OSTRELBLE_CLI_SCAN_WATCHDOG_H

#include <stdint.h>

namespace cli {

class scan_watchdog {
public:
    enum class step { none, restart_discovery, power_cycle, give_up, restart_again };

    // `period_us` 0: never a step.
    void set_period(uint64_t period_us) { period_us_ = period_us; }
    // Discovery runs from `now` on (started, or started again by a step).
    void started(uint64_t now) { since_ = now; }
    // Something was heard. True when that ends a silence a step was taken for.
    bool heard(uint64_t now)
    {
        const bool recovered = stage_ != 0;
        stage_               = 0;
        since_               = now;
        return recovered;
    }
    // What to do at `now`; the period starts again after each step.
    step due(uint64_t now)
    {
        if (period_us_ == 0 || now < since_ || now - since_ < period_us_)
            return step::none;
        since_ = now;
        switch (stage_) {
        case 0: stage_ = 1; return step::restart_discovery;
        case 1: stage_ = 2; return step::power_cycle;
        case 2: stage_ = 3; return step::give_up;
        default: return step::restart_again;
        }
    }

private:
    uint64_t period_us_ = 0;
    uint64_t since_     = 0;
    int      stage_     = 0; // steps taken in this silence
};

} // namespace cli

#endif
