// SPDX-License-Identifier: MIT
// `ostrelble scan` in a build without sd-bus: the command exists and says why
// it cannot scan, instead of being an unknown command.
#include <CLI/CLI.hpp>

#include "core/registry.h"
#include "sources/scan_options.h"
#include "sources/sources.h"

namespace cli {

namespace {

// Can be made like any other source; the error comes only from run, before the handler is touched.
class unavailable_source : public source {
public:
    void run(advertisement_handler &) override
    {
        throw source_error("this ostrelble was built without live scanning: libsystemd (sd-bus) was missing or "
                           "OSTRELBLE_TOOL_SCAN off when it was configured; install libsystemd-dev and configure "
                           "again");
    }
};

class scan_kind : public source_kind {
public:
    const char *command() const override { return "scan"; }
    const char *command_help() const override
    {
        return "Decode advertisements received live through BlueZ (not in this build)";
    }
    // The same options as in a build that can scan, so a wrong value is refused as such while
    // parsing, before run gives its own error. options_ is only the place the parser writes to.
    void                    add_options(CLI::App &cmd) override { add_scan_options(cmd, options_); }
    // No option selects this source: it answers false whatever was parsed, and is_fallback offers
    // it for the command instead.
    bool                    selected() const override { return false; }
    bool                    is_fallback() const override { return true; }
    std::unique_ptr<source> make(const source_context &) override { return std::make_unique<unavailable_source>(); }

private:
    scan_options options_;
};

} // namespace

// Neither argument matters: the caller gets a source, not null, and the error once it calls run.
std::unique_ptr<source> make_scan_source(const std::string &, double)
{
    return std::make_unique<unavailable_source>();
}

void register_scan_source(registry &r)
{
    r.add(std::make_unique<scan_kind>());
}

} // namespace cli
