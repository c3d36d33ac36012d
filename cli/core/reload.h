// SPDX-License-Identifier: MIT
// SIGHUP: read the keys again without a restart, as daemons do with their
// configuration. The handler only sets a flag; the pipeline looks at it
// before each advertisement and on its idle calls (at least once a second).
#ifndef OSTRELBLE_CLI_RELOAD_H
#define OSTRELBLE_CLI_RELOAD_H

namespace cli {

// Installs the handler; once per process is enough.
void catch_reload();

// True once for any number of SIGHUPs since the last call.
bool take_reload();

} // namespace cli

#endif
