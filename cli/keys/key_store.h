// SPDX-License-Identifier: MIT
// Advertisement keys tied to devices: from --key, --keys FILE and the
// OSTRELBLE_KEY environment variable. No message built here ever holds key
// text; a bad key is described by its length or the position of a bad digit.
#ifndef OSTRELBLE_CLI_KEY_STORE_H
#define OSTRELBLE_CLI_KEY_STORE_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/advertisement.h"
#include "keys/key_text.h"

namespace cli {

class key_store {
public:
    ~key_store();

    // "KEY" or "ADDRESS=KEY". `origin` names the source in messages
    // ("--key", "OSTRELBLE_KEY"). A later key replaces an earlier one for
    // the same device, or the earlier key without an address.
    bool add(std::string_view key_arg, const std::string &origin, std::string &error);

    // The text of a key file: lines "ADDRESS KEY [NAME]", blank lines and #
    // comments (so a name holds no #); `file` names it in messages. A file without a key is an
    // error: an empty secret manager's answer must not pass unnoticed.
    bool load_text(std::string_view text, const std::string &file, std::string &error);

    bool empty() const { return !has_default_ && by_address_.empty(); }
    bool has_default() const { return has_default_; }

    // The key for a line. A device with its own key gets only that key; the
    // key without an address serves lines without an address, and every
    // line when no device has a key of its own. nullptr when none applies.
    const key *find(const address *device) const;

    // The devices with a key of their own.
    std::vector<address> devices() const;

    // The device's name from the key file (valid UTF-8), or nullptr.
    const std::string *name(const address *device) const;
    // Every device's name, by address.
    const std::map<address, std::string> &names() const { return names_; }

private:
    void set(const address *device, const key &k);

    // Every device with a key, by address, in open addressing: a capture
    // asks for the same devices a million times, and with thousands of them
    // a lookup must still take a probe or two. Made again when a key or a
    // name is added; the slots only point into the maps below.
    struct index_slot {
        uint64_t           device = 0;       // the address's six bytes as one number
        const key         *found  = nullptr; // null: an empty slot
        const std::string *name   = nullptr;
    };
    const index_slot *slot_of(const address &device) const;
    void              build_index() const;

    bool                            has_default_ = false;
    key                             default_{};
    std::map<address, key>          by_address_;
    std::map<address, std::string>  names_;
    mutable std::vector<index_slot> index_;                 // a power of two, at least twice the devices
    mutable unsigned                index_bits_  = 0;       // log2 of its size
    mutable const index_slot       *last_        = nullptr; // find's answer, for name's question after it
    mutable bool                    index_stale_ = true;
};

} // namespace cli

#endif
