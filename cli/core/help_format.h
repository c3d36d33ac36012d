// SPDX-License-Identifier: MIT
// Help as other Debian tools write it: "Usage: ostrelble decode [OPTIONS]
// ...", then each option on a line of its own with its description indented
// on the lines after, so a person reads it and a script can parse it.
#ifndef OSTRELBLE_CLI_HELP_FORMAT_H
#define OSTRELBLE_CLI_HELP_FORMAT_H

#include <CLI/CLI.hpp>
#include <memory>

namespace cli {

// Set on the top-level app before its commands are added: they inherit it.
std::shared_ptr<CLI::Formatter> help_formatter();

} // namespace cli

#endif
