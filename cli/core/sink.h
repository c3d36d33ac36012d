// SPDX-License-Identifier: MIT
// Where readings go: standard output in one of its forms, a broker, a file.
// Each sink is a file of its own and one line in registry.cpp.
#ifndef OSTRELBLE_CLI_SINK_H
#define OSTRELBLE_CLI_SINK_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/reading.h"

namespace CLI {
class App;
}

namespace cli {

class output_stream;
class pipeline;

// A count a sink keeps for the tool's own metrics (--http's /metrics).
struct sink_counter {
    const char *name; // ostrelble_..._total
    const char *help;
    uint64_t    value;
};

class sink {
public:
    virtual ~sink() = default;
    virtual void begin() {}
    virtual void write(const reading &r) = 0;
    // Every advertisement as it comes, before decoding, for a sink that
    // forwards them undecoded (scan --mqtt-forward).
    virtual bool listens() const { return false; }
    virtual void heard(const advertisement &ad) { (void)ad; }
    // The input has nothing more right now: make what was written visible.
    virtual void flush() {}
    // End of input, after the last write and flush.
    virtual void end() {}
    // A line for the end-of-run summary (what was dropped), or empty.
    virtual std::string summary() const { return std::string(); }
    // SIGHUP read the keys again: `removed` had a key and have none now, so
    // what was said about them goes (retained configs); the others' names
    // may have changed.
    virtual void keys_changed(const std::vector<address> &removed) { (void)removed; }
    // Its counters (readings dropped, ...), asked on the pipeline's thread.
    virtual void counters(std::vector<sink_counter> &) const {}
};

// What a sink may use when it is made.
struct sink_context {
    output_stream  &out;                 // standard output
    bool            raw;                 // --raw: readings carry the decrypted payload
    bool            live        = false; // the source runs until stopped (scan): retry what a one-shot run gives up on
    double          stale_s     = 0;     // --stale: a device not heard from this long is gone; 0 never
    size_t          max_devices = 1024;  // --max-devices: devices a sink remembers at most
    const pipeline *stats       = nullptr; // its counters, to be read on the pipeline's thread only
};

// A sink the user can choose. add_options runs once per command (decode,
// scan); make is called for every kind that is selected after parsing.
class sink_kind {
public:
    virtual ~sink_kind()                        = default;
    virtual void add_options(CLI::App &command) = 0;
    virtual bool selected() const               = 0;
    // The option that selects it, for messages ("--json"); "" for the default.
    virtual const char *option() const = 0;
    // Sinks that write to standard output exclude one another; the readable
    // text sink is used when no sink at all is selected.
    virtual bool                  writes_stdout() const         = 0;
    virtual std::unique_ptr<sink> make(const sink_context &ctx) = 0;
    // Is of use without a key (it forwards advertisements undecoded).
    virtual bool works_without_keys() const { return false; }
};

} // namespace cli

#endif
