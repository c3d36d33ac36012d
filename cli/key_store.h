// SPDX-License-Identifier: MIT
// Advertisement keys tied to devices: from --key, --keys FILE and the
// OSTRELBLE_KEY environment variable. No message built here ever holds key
// text; a bad key is described by its length or the position of a bad digit.
#ifndef OSTRELBLE_CLI_KEY_STORE_H
#define OSTRELBLE_CLI_KEY_STORE_H

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "hex_text.h"

namespace cli {

using key = std::array<uint8_t, 16>;

// Why `text` is not a key (empty when it is one): the library's parser
// decides, this only explains its refusal.
std::string explain_bad_key(std::string_view text);

class key_store {
public:
    ~key_store();

    // "KEY" or "ADDRESS=KEY". `origin` names the source in messages
    // ("--key", "OSTRELBLE_KEY"). A later key replaces an earlier one for
    // the same device, or the earlier key without an address.
    bool add(std::string_view key_arg, const std::string &origin, std::string &error);

    // Lines "ADDRESS KEY", blank lines and # comments. `warning` is set when
    // the file is readable by group or others.
    bool load_file(const std::string &path, std::string &error, std::string &warning);

    bool empty() const { return !has_default_ && by_address_.empty(); }
    bool has_default() const { return has_default_; }

    // The key for a line. A device with its own key gets only that key; the
    // key without an address serves lines without an address, and every
    // line when no device has a key of its own. nullptr when none applies.
    const key *find(const address *device) const;

private:
    bool set(const address *device, std::string_view text, const std::string &origin, std::string &error);

    bool                   has_default_ = false;
    key                    default_{};
    std::map<address, key> by_address_;
};

} // namespace cli

#endif
