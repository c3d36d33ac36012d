// SPDX-License-Identifier: MIT
// Every source, policy and sink the tool offers. Adding one is a file of its
// own and one line in registry.cpp.
#ifndef OSTRELBLE_CLI_REGISTRY_H
#define OSTRELBLE_CLI_REGISTRY_H

#include <memory>
#include <vector>

#include "core/command.h"
#include "core/policy.h"
#include "core/sink.h"
#include "core/source.h"

namespace cli {

class registry {
public:
    void add(std::unique_ptr<source_kind> k) { sources.push_back(std::move(k)); }
    void add(std::unique_ptr<policy_kind> k) { policies.push_back(std::move(k)); }
    void add(std::unique_ptr<sink_kind> k) { sinks.push_back(std::move(k)); }
    void add(std::unique_ptr<command_kind> k) { commands.push_back(std::move(k)); }

    std::vector<std::unique_ptr<source_kind>>  sources;
    std::vector<std::unique_ptr<policy_kind>>  policies;
    std::vector<std::unique_ptr<sink_kind>>    sinks;
    std::vector<std::unique_ptr<command_kind>> commands;
};

// Fills `r` with everything registry.cpp lists.
void register_all(registry &r);

} // namespace cli

#endif
