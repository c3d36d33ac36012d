// SPDX-License-Identifier: MIT
// Keeps key text out of every message, whatever its spelling. A key reaches
// the tool as text only on the command line, and messages quote arguments
// (the argument parser's errors, a path given to --keys), so the rule works
// on arguments: the one after --key, any with '=' in it, and any that holds
// 16 or more hex digits once separators and 0x are dropped.
#ifndef OSTRELBLE_CLI_REDACT_H
#define OSTRELBLE_CLI_REDACT_H

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// 16 or more hex digits in a row once separators (spaces, tabs, colons,
// dashes, commas, braces) and 0x prefixes are dropped.
bool may_hold_key(std::string_view text);

class redactor {
public:
    redactor(int argc, char **argv);
    ~redactor();

    // `msg` with every quoted sensitive argument, and anything else that
    // may hold a key, replaced by <redacted>.
    std::string operator()(std::string msg) const;

    // Overwrites the sensitive arguments so the process list stops showing
    // them; call once the arguments are parsed.
    void scrub(int argc, char **argv) const;

private:
    std::vector<std::string> secrets_; // longest first
    std::vector<int>         indexes_; // of the sensitive arguments in argv
};

} // namespace cli

#endif
