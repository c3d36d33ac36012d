// SPDX-License-Identifier: MIT
// Which readings go on to the sinks. Policies are files of their own and
// registered in registry.cpp; a reading goes on when every selected one admits it.
#ifndef OSTRELBLE_CLI_POLICY_H
#define OSTRELBLE_CLI_POLICY_H

#include <memory>

#include "core/reading.h"

namespace CLI {
class App;
}

namespace cli {

class policy {
public:
    virtual ~policy() = default;
    virtual bool admit(const reading &r) = 0;
    // A line for the end-of-run summary (what was held back), or empty.
    virtual std::string summary() const { return std::string(); }
};

class policy_kind {
public:
    virtual ~policy_kind()                      = default;
    virtual void add_options(CLI::App &command) = 0;
    virtual bool selected() const               = 0;
    virtual std::unique_ptr<policy> make()      = 0;
};

} // namespace cli

#endif
