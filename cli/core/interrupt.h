// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM for a one-shot run that has something to say at its
// end (what the broker did not get): the first sets a flag that the input
// and the sink's waits look at, so the run ends within seconds with its
// report; a second kills as usual. A scan takes them through its own
// signalfd instead.
#ifndef OSTRELBLE_CLI_INTERRUPT_H
#define OSTRELBLE_CLI_INTERRUPT_H

namespace cli {

// Installs the handlers; once per process is enough, more are harmless.
void catch_interrupts();

// True once SIGINT or SIGTERM came after catch_interrupts().
bool interrupted();

} // namespace cli

#endif
