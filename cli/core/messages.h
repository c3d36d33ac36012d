// SPDX-License-Identifier: MIT
// Every line the tool writes to standard error goes through here, so each
// has one of two forms: "ostrelble: TEXT" for the tool's own messages
// (usage, files, the broker, the scan) and "INPUT: TEXT" for one about a
// single input ("capture.pcap packet 812: AA:BB:CC:DD:EE:FF: key mismatch"),
// the way a compiler names the line it speaks of. A line is one write, so
// the MQTT worker's lines never interleave with the pipeline's.
#ifndef OSTRELBLE_CLI_MESSAGES_H
#define OSTRELBLE_CLI_MESSAGES_H

#include <string_view>

namespace cli {

// "ostrelble: TEXT"
void say(std::string_view text);

// "ostrelble: warning: TEXT": the run goes on as asked, but something
// deserves a look (a key file others can read).
void warn(std::string_view text);

// "WHERE: TEXT", for one input; WHERE is origin::describe().
void say_about(std::string_view where, std::string_view text);

} // namespace cli

#endif
