// SPDX-License-Identifier: MIT
// A decoded advertisement: what the policy judges and the sinks write.
#ifndef OSTRELBLE_CLI_READING_H
#define OSTRELBLE_CLI_READING_H

#include <string>
#include <vector>

#include "core/advertisement.h"
#include "ostrelble.h"

namespace cli {

// A receiver's mean RSSI of a device (--merge).
struct receiver_signal {
    std::string name;
    int         rssi_dbm = 0;
};

struct reading {
    const advertisement      &ad;
    const ostrelble_record_t &record;
    const bytes              *payload   = nullptr; // decrypted bytes, with --raw only
    const std::string        *name      = nullptr; // the device's name from the key file, if any
    bool                      plausible = true;    // false: cannot be right, the key may be wrong
    // --merge: every receiver's mean RSSI of the device; else nullptr.
    const std::vector<receiver_signal> *receivers = nullptr;
};

} // namespace cli

#endif
