// SPDX-License-Identifier: MIT
// --config FILE: every long option of a command from an INI or TOML file
// (NAME = VALUE, a flag as NAME = true), read with CLI11's own parser. The
// command line wins: a setting whose option was given there is left out.
#ifndef OSTRELBLE_CLI_CONFIG_FILE_H
#define OSTRELBLE_CLI_CONFIG_FILE_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// The file's settings for `command` (top level, or a section named after
// the command) as arguments ("--mqtt=URL", "--changes"). False with `error`
// set for a file that cannot be read or a name that is no option.
bool config_arguments(const CLI::App &command, const std::string &path, std::vector<std::string> &args,
                      std::string &error);

} // namespace cli

#endif
