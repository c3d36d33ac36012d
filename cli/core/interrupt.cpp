// SPDX-License-Identifier: MIT
#include "core/interrupt.h"

#include <signal.h>

namespace cli {

namespace {

volatile sig_atomic_t got = 0;

void on_signal(int)
{
    got = 1;
}

} // namespace

void catch_interrupts()
{
    struct sigaction sa = {};
    sa.sa_handler       = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocked read or poll returns and looks at the flag.
    // SA_RESETHAND: the second Ctrl-C is the default, for a run that hangs anyway.
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted()
{
    return got != 0;
}

} // namespace cli
