// SPDX-License-Identifier: MIT
// Every exception the tool throws between its parts. Anything about one
// input (a bad line, a key mismatch, a corrupt packet) is no exception: it
// goes to the pipeline's handler, is counted, and the stream goes on. These
// are for a part that cannot go on; main() turns them into a message and
// the exit status they ask for.
#ifndef OSTRELBLE_CLI_ERRORS_H
#define OSTRELBLE_CLI_ERRORS_H

#include <stdexcept>
#include <string>

namespace cli {

// Thrown by a source that cannot go on (a file that cannot be opened, a
// corrupt container, no Bluetooth adapter): the run stops with the message
// and `status` (2, or 1 for a read error in the middle of the input).
class source_error : public std::runtime_error {
public:
    explicit source_error(const std::string &what, int exit_status = 2) : std::runtime_error(what), status(exit_status)
    {
    }
    int status;
};

// Thrown by a sink that cannot go on (a broker that refuses the user, a file
// that cannot be written): the run stops with the message and `status`.
class sink_error : public std::runtime_error {
public:
    explicit sink_error(const std::string &what, int exit_status = 2) : std::runtime_error(what), status(exit_status) {}
    int status;
};

// A write to standard output (or another checked stream) failed.
class output_error : public std::runtime_error {
public:
    output_error(const std::string &what, int err) : std::runtime_error(what), error(err) {}
    int error; // errno of the failed write
};

// A D-Bus message from bluetoothd that does not have the layout BlueZ sends.
class bad_message : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace cli

#endif
