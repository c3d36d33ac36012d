// SPDX-License-Identifier: MIT
// A command that is no pipeline run: `devices` lists who is heard instead of
// decoding to sinks. It brings its options and its run; a file of its own
// and one line in registry.cpp, as sources and sinks are.
#ifndef OSTRELBLE_CLI_COMMAND_H
#define OSTRELBLE_CLI_COMMAND_H

#include <string>

namespace CLI {
class App;
}

namespace cli {

class redactor;

class command_kind {
public:
    virtual ~command_kind()                            = default;
    virtual const char *name() const                   = 0;
    virtual const char *help() const                   = 0;
    virtual void        add_options(CLI::App &command) = 0;
    // After parsing; `redact` cleans every message that may quote the
    // command line. Returns the exit status.
    virtual int run(const redactor &redact) = 0;
};

} // namespace cli

#endif
