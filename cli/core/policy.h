// SPDX-License-Identifier: MIT
// Which readings go on to the sinks. Policies are files of their own and
// registered in registry.cpp; a reading goes on when every selected one admits it.
#ifndef OSTRELBLE_CLI_POLICY_H
#define OSTRELBLE_CLI_POLICY_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/reading.h"

namespace CLI {
class App;
}

namespace cli {

class policy {
public:
    virtual ~policy()                    = default;
    virtual bool admit(const reading &r) = 0;
    // Before decoding: true when `ad` is a copy of one already decoded (the
    // same advertisement through another receiver); it goes no further.
    virtual bool duplicate(const advertisement &ad)
    {
        (void)ad;
        return false;
    }
    // The advertisement as its reading shows it (the device's best receiver
    // and its RSSI) in `out`, true when it differs; `receivers` gets every
    // receiver's RSSI of the device.
    virtual bool rewrite(const advertisement &ad, advertisement &out, const std::vector<receiver_signal> *&receivers)
    {
        (void)ad;
        (void)out;
        (void)receivers;
        return false;
    }
    // It merges copies (duplicate() may say true): the run counts them.
    virtual bool merges() const { return false; }
    // Time passes, input or not (the pipeline's tick): readings held back
    // whose time has come go to `emit`. Returns the microseconds until the
    // next one is due, or -1 when none waits.
    virtual int64_t tick(const std::function<void(const reading &)> &) { return -1; }
    // A line for the end-of-run summary (what was held back), or empty.
    virtual std::string summary() const { return std::string(); }
};

class policy_kind {
public:
    virtual ~policy_kind()                      = default;
    virtual void add_options(CLI::App &command) = 0;
    virtual bool selected() const               = 0;
    // `max_devices`: --max-devices, how many devices it may remember.
    virtual std::unique_ptr<policy> make(size_t max_devices) = 0;
};

} // namespace cli

#endif
