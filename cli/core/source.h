// SPDX-License-Identifier: MIT
// Where advertisements come from: arguments, lines of text, capture files,
// a live scan. A source pushes what it finds into an advertisement_handler (the
// pipeline)
// until its input ends. Each source is a file of its own and one line in
// registry.cpp.
#ifndef OSTRELBLE_CLI_SOURCE_H
#define OSTRELBLE_CLI_SOURCE_H

#include <memory>
#include <string>
#include <string_view>

#include "core/advertisement.h"
#include "core/errors.h"

namespace CLI {
class App;
}

namespace cli {

// How text that holds bare hex is read (--form): `automatic` tells the
// forms apart where they cannot be confused and says what it saw where they
// can; the others force one: manufacturer data from the company id on, the
// bytes after it, whole advertising data.
enum class text_form : uint8_t { automatic, mfr, mfr_no_company, ad };

// What every source of a command is made with.
struct source_context {
    text_form form = text_form::automatic;
};

// What came of the advertisements an advertisement_handler took: each is one of these.
struct outcome_counts {
    uint64_t decoded = 0, merged = 0, skipped = 0, failed = 0;
};

// What a source hands on: each advertisement, and what stands in for one
// that is not there (skipped, bad, broken input), and its pauses.
class advertisement_handler {
public:
    virtual ~advertisement_handler()                         = default;
    virtual void advertisement(const cli::advertisement &ad) = 0;
    // Not ours (another company, a packet without advertising data): counted
    // by reason (a static string) for the summary, reported one by one with
    // --verbose, with the sender's address when known.
    virtual void skipped(const origin &where, std::string_view reason, const address *device = nullptr) = 0;
    // An input that should have held an advertisement and does not: reported,
    // and the run exits 1. The stream goes on.
    virtual void bad_input(const origin &where, const std::string &message) = 0;
    // An input that cannot be read on (a capture cut short, a corrupt
    // container): reported, and the run exits 2; what came before stands and
    // the source goes on with its next input.
    virtual void broken(const origin &where, const std::string &message) = 0;
    // The source has nothing more right now, or the time it was given has
    // passed: flush, so a live pipe sees each reading at once, and let what
    // runs on time run (stale devices, heartbeats due during silence).
    // Returns the milliseconds (0 to 1000) until it wants to be called again:
    // a source that waits for input waits no longer than that.
    virtual int idle() = 0;
    // So far, for a source that says what came of what it received.
    virtual outcome_counts outcomes() const { return {}; }
    // A line for the end-of-run summary from a source, or nothing.
    virtual void summary_line(std::string line) { (void)line; }
    // A step the source took to keep going (the scan's watchdog starting
    // discovery again): counted by name (a static string) for the summary,
    // the MQTT stats topic and /metrics.
    virtual void source_step(std::string_view) {}
};

class source {
public:
    virtual ~source() = default;
    // Reads to the end of its input (or until stopped).
    virtual void run(advertisement_handler &h) = 0;
};

// A source the user can choose. `command` names the subcommand it belongs
// to ("decode", "scan"); the registry creates each subcommand once.
class source_kind {
public:
    virtual ~source_kind()              = default;
    virtual const char *command() const = 0;
    // Help text of the command, for a source that brings a command of its own.
    virtual const char             *command_help() const { return nullptr; }
    virtual void                    add_options(CLI::App &command)  = 0;
    virtual bool                    selected() const                = 0;
    virtual std::unique_ptr<source> make(const source_context &ctx) = 0;
    // The command's source when none is selected (standard input for decode).
    virtual bool is_fallback() const { return false; }
    // Reads standard input, which a key file given as "-" uses up.
    virtual bool reads_stdin() const { return false; }
    // Runs until stopped (a scan): sinks retry what a one-shot run reports
    // and gives up on (a broker that refuses the user).
    virtual bool live() const { return false; }
    // Reads advertisements written as text, so --form applies to it.
    virtual bool reads_text() const { return false; }
};

} // namespace cli

#endif
