// SPDX-License-Identifier: MIT
// A decoded advertisement: what the policy judges and the sinks write.
#ifndef OSTRELBLE_CLI_READING_H
#define OSTRELBLE_CLI_READING_H

#include <string>

#include "core/advertisement.h"
#include "ostrelble.h"

namespace cli {

struct reading {
    const advertisement      &ad;
    const ostrelble_record_t &record;
    const bytes              *payload = nullptr; // decrypted bytes, with --raw only
    const std::string        *name    = nullptr; // the device's name from the key file, if any
    bool                      plausible = true;  // false: cannot be right, the key may be wrong
};

} // namespace cli

#endif
