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
// the command) as arguments ("--mqtt=URL", "--changes"). The file is read
// as a key file is (a regular file or a pipe, at most 1 MiB). False with
// `error` set for a file that cannot be read, a section that names no
// command, or a name that is no option of its command. `warning` is set
// when the file holds a key and others may read or change it.
bool config_arguments(const CLI::App &command, const std::string &path, std::vector<std::string> &args,
                      std::string &warning, std::string &error);

// The values the file gives option `name` ("keys") of `command`, whatever
// the command line says: what SIGHUP reads again. False with `error` set
// for a file that cannot be read or parsed.
bool config_values(const CLI::App &command, const std::string &path, const std::string &name,
                   std::vector<std::string> &values, std::string &error);

// config_arguments for a file's text, already read; `path` names it in messages.
// `holds_key` is set when a setting gives a key.
bool config_text_arguments(const CLI::App &command, const std::string &text, const std::string &path,
                           std::vector<std::string> &args, bool &holds_key, std::string &error);

} // namespace cli

#endif
