// SPDX-License-Identifier: MIT
// The road of every advertisement, whatever its source: pick the device's
// key, decode, ask the policies, write to every sink; count and report what
// failed or was skipped.
#ifndef OSTRELBLE_CLI_PIPELINE_H
#define OSTRELBLE_CLI_PIPELINE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/policy.h"
#include "core/sink.h"
#include "core/source.h"
#include "keys/key_store.h"

namespace cli {

enum class verbosity { quiet, normal, verbose };

// "12 skipped: 10 other companies, 2 without a key" (reasons sorted), or
// empty for none: decode's summary, and devices' with the same words.
std::string skipped_text(uint64_t total, std::vector<std::pair<std::string_view, uint64_t>> by_reason);

class pipeline : public advertisement_handler {
public:
    pipeline(const key_store &keys, bool raw, verbosity v) : keys_(&keys), raw_(raw), verbosity_(v) {}

    // How SIGHUP reads the keys again: fills `next`, or returns false with
    // `error` (said, and the keys in use stay). Without one SIGHUP is ignored.
    using key_loader = std::function<bool(std::unique_ptr<key_store> &next, std::string &error)>;
    void reload_keys_with(key_loader load) { load_keys_ = std::move(load); }

    void add(std::unique_ptr<policy> p) { policies_.push_back(std::move(p)); }
    void add(std::unique_ptr<sink> s)
    {
        if (s->listens())
            listeners_.push_back(s.get());
        sinks_.push_back(std::move(s));
    }

    void begin();
    void end();

    void           advertisement(const cli::advertisement &ad) override;
    void           skipped(const origin &where, std::string_view reason, const address *device = nullptr) override;
    void           bad_input(const origin &where, const std::string &message) override;
    void           broken(const origin &where, const std::string &message) override;
    int            idle() override;
    outcome_counts outcomes() const override { return {decoded_, merged_, skipped_total_, failures_}; }
    void           summary_line(std::string line) override { source_lines_.push_back(std::move(line)); }
    void           source_step(std::string_view what) override;

    uint64_t failures() const { return failures_; }
    // Readings decoded but marked as not plausible (the key may be wrong).
    uint64_t implausible_readings() const { return implausible_; }
    uint64_t broken_inputs() const { return broken_; }
    uint64_t decoded() const { return decoded_; }
    uint64_t merged() const { return merged_; } // copies --merge took for one advertisement
    uint64_t skipped_total() const { return skipped_total_; }
    uint64_t seen() const { return seen_; }
    // Per reason, in the order first met.
    const std::vector<std::pair<std::string_view, uint64_t>> &skipped_by_reason() const { return skipped_; }
    // The source's steps (watchdog: "discovery restarts"), in the order first taken.
    const std::vector<std::pair<std::string_view, uint64_t>> &source_steps() const { return steps_; }
    // The sinks' own counters.
    void counters(std::vector<sink_counter> &out) const;
    // "12 skipped: 10 other companies, 2 without a key", or empty.
    std::string summary() const;
    // That line, then those of the policies and sinks that have one.
    std::vector<std::string> reports() const;

private:
    void fail(const cli::advertisement &ad, const std::string &message);
    void reload_if_asked();
    void skip(const cli::advertisement &ad, const char *reason);
    void implausible(const cli::advertisement &ad, const char *why);
    // Through the policies from `first` on, then to every sink.
    void pass(const reading &r, size_t first);

    const key_store *keys_;
    key_loader       load_keys_;
    // Every store read by SIGHUP stays: held readings and sinks point at its names.
    std::vector<std::unique_ptr<key_store>> reloaded_;
    bool                                    raw_;
    verbosity                               verbosity_;
    std::vector<std::unique_ptr<policy>>    policies_;
    std::vector<std::unique_ptr<sink>>      sinks_;
    std::vector<sink *>                     listeners_; // of sinks_
    uint64_t                                failures_      = 0;
    uint64_t                                decoded_       = 0;
    uint64_t                                merged_        = 0;
    uint64_t                                skipped_total_ = 0;
    uint64_t                                broken_        = 0;
    uint64_t                                seen_          = 0;
    std::vector<std::string>                source_lines_;
    // Per reason; a handful of static strings, so a linear search.
    std::vector<std::pair<std::string_view, uint64_t>> skipped_;
    // Failures by cause (a handful: linear); the devices and causes said
    // once; the devices warned about; both bounded past a flood.
    static constexpr size_t                            max_said_devices = 4096;
    std::vector<std::pair<std::string, uint64_t>>      failed_;
    std::unordered_set<std::string>                    said_;
    uint64_t                                           unsaid_ = 0;
    std::unordered_set<uint64_t>                       doubted_; // addresses, 1 << 48 for none
    uint64_t                                           implausible_ = 0;
    std::vector<std::pair<std::string_view, uint64_t>> steps_;
};

} // namespace cli

#endif
