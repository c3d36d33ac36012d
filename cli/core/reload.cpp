// SPDX-License-Identifier: MIT
#include "core/reload.h"

#include <signal.h>

namespace cli {

namespace {

volatile sig_atomic_t asked = 0;

void on_hangup(int)
{
    asked = 1;
}

} // namespace

void catch_reload()
{
    struct sigaction sa = {};
    sa.sa_handler       = on_hangup;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART: a blocked read goes on; the reload waits for the next
    // advertisement or idle call, which comes within a second.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

bool take_reload()
{
    if (asked == 0)
        return false;
    asked = 0; // a SIGHUP in between is served by this reload: it reads the files now
    return true;
}

} // namespace cli
