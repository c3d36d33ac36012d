// SPDX-License-Identifier: MIT
#include "core/stale_option.h"

#include <CLI/CLI.hpp>

namespace cli {

namespace {

// Holds the one --stale value that all commands share, 0 until parsing sets it.
double stale_s = 0;

} // namespace

void add_stale_option(CLI::App &cmd)
{
    // CLI11 throws when an option name is added twice, so a second sink's request ends here.
    if (cmd.get_option_no_throw("--stale") != nullptr)
        return;
    cmd.add_option("--stale", stale_s,
                   "Readings older than this count as gone: Home Assistant shows them unavailable, the "
                   "Prometheus file drops them; 0 never")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
}

double stale_seconds()
{
    return stale_s;
}

} // namespace cli
