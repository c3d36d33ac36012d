// SPDX-License-Identifier: MIT
// A secret kept in a file of its own (an MQTT password): the first line,
// without its line end. Messages name the file, never the content.
#ifndef OSTRELBLE_CLI_SECRET_FILE_H
#define OSTRELBLE_CLI_SECRET_FILE_H

#include <string>

namespace cli {

// False with `error` set when the file cannot be read; `warning` is set
// when group or others may read it.
bool read_secret_file(const std::string &path, std::string &secret, std::string &error, std::string &warning);

} // namespace cli

#endif
