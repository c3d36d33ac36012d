// SPDX-License-Identifier: MIT
#include "keys/key_store.h"

#include <string.h>

#include "core/hex_text.h"

namespace cli {

namespace {

// The first word and the rest, both trimmed.
std::string_view first_word(std::string_view s, std::string_view &rest)
{
    // `s` has to come in trimmed: a leading space would stop the loop at 0 and give an empty first
    // word.
    size_t n = 0;
    while (n < s.size() && !is_space(s[n]))
        ++n;
    rest = trim(s.substr(n));
    return s.substr(0, n);
}

// A key parsed into a local that is wiped on every path.
struct parsed_key {
    key k{};
    ~parsed_key() { wipe(k.data(), k.size()); }
};

} // namespace

key_store::~key_store()
{
    wipe(default_.data(), default_.size());
    for (auto &entry : by_address_)
        wipe(entry.second.data(), entry.second.size());
}

void key_store::set(const address *device, const key &k)
{
    // A new map entry has no slot yet, so the next lookup must build the index again before it
    // probes.
    index_stale_ = true;
    if (device == nullptr) {
        default_     = k;
        has_default_ = true;
    } else {
        by_address_[*device] = k;
    }
}

bool key_store::add(std::string_view key_arg, const std::string &origin, std::string &error)
{
    key_arg         = trim(key_arg);
    const size_t eq = key_arg.find('=');
    parsed_key   p;
    std::string  why;
    if (eq == std::string_view::npos) {
        std::string_view rest;
        address          device{};
        // Catches "AA:BB:CC:DD:EE:FF KEY" typed as in a key file. Taken as a key it would be
        // refused for having 12 + 32 = 44 digits, which says nothing of the missing '='. An
        // address alone leaves `rest` empty and goes on to that digit count.
        if (parse_address(first_word(key_arg, rest), device) && !rest.empty()) {
            error = origin + ": write ADDRESS=KEY, with '=' between the device address and the key "
                             "(a space separates them only in a key file)";
            return false;
        }
        if (!parse_key_text(key_arg, p.k, why)) {
            error = origin + ": the key " + why;
            return false;
        }
        set(nullptr, p.k);
        return true;
    }
    address device{};
    // Split at the first '=' only; a second one stays in the key text and is refused there as a
    // non-hex character.
    if (!parse_address(trim(key_arg.substr(0, eq)), device)) {
        error = origin + ": the device address before '=' is not of the form AA:BB:CC:DD:EE:FF";
        return false;
    }
    if (!parse_key_text(trim(key_arg.substr(eq + 1)), p.k, why)) {
        error = origin + " for " + format_address(device) + ": the key " + why;
        return false;
    }
    set(&device, p.k);
    return true;
}

bool key_store::load_text(std::string_view text, const std::string &file, std::string &error)
{
    return key_grammar::read_key_file_text(
        text, file,
        [this](const key_grammar::key_line &entry, size_t) {
            set(&entry.device, entry.k);
            // A line without a name leaves a name given earlier for the same device in place.
            if (!entry.name.empty()) {
                names_[entry.device] = entry.name;
                index_stale_         = true;
            }
        },
        error);
}

namespace {

// The address's six bytes as one number, in the host's byte order: only
// compared and hashed, never shown or sorted.
uint64_t address_number(const address &a)
{
    uint64_t v = 0;
    memcpy(&v, a.data(), a.size());
    return v;
}

// Its bits mixed (Fibonacci hashing), top bits first: consecutive
// addresses land far apart.
size_t slot_for(uint64_t device, unsigned bits)
{
    // `bits` must not be 0, since a shift by 64 is undefined. With 16 slots it is 4, the shift is
    // 60 and the result lies in 0 to 15.
    return static_cast<size_t>((device * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

} // namespace

void key_store::build_index() const
{
    size_t size = 16;
    // 8 devices stay at 16 slots; 9 would need 18 and so get 32.
    while (size < 2 * by_address_.size())
        size *= 2;
    std::vector<index_slot>(size).swap(index_);
    index_bits_ = 0;
    while ((size_t{1} << index_bits_) < size)
        ++index_bits_;
    for (const auto &entry : by_address_) {
        const uint64_t device = address_number(entry.first);
        // A taken slot sends the device on to the next one, wrapping at the end through the mask,
        // which works because `size` is a power of two. At least half the slots stay empty, so the
        // search ends.
        size_t         at     = slot_for(device, index_bits_);
        while (index_[at].found != nullptr)
            at = (at + 1) & (size - 1);
        const auto named = names_.find(entry.first);
        index_[at]       = {device, &entry.second, named != names_.end() ? &named->second : nullptr};
    }
    // The swap above freed the slots that `last_` may point into.
    last_        = nullptr;
    index_stale_ = false;
}

const key_store::index_slot *key_store::slot_of(const address &a) const
{
    // Lookups are const yet write the index and `last_`, so two threads must not look up in one
    // store at the same time.
    if (index_stale_)
        build_index();
    const uint64_t device = address_number(a);
    if (last_ != nullptr && last_->device == device)
        return last_;
    const size_t size = index_.size();
    for (size_t at = slot_for(device, index_bits_);; at = (at + 1) & (size - 1)) {
        const index_slot &slot = index_[at];
        if (slot.found == nullptr)
            return nullptr; // at most half full: an empty slot ends every probe
        if (slot.device == device)
            return last_ = &slot;
    }
}

const std::string *key_store::name(const address *device) const
{
    if (device == nullptr)
        return nullptr;
    const index_slot *slot = slot_of(*device);
    return slot != nullptr ? slot->name : nullptr;
}

const key *key_store::find(const address *device) const
{
    if (device != nullptr) {
        // With a key for device A and one without an address, A gets its own, device B gets
        // nullptr and a line without an address gets the other. With only the key without an
        // address, all three get that.
        if (const index_slot *slot = slot_of(*device))
            return slot->found;
        if (!by_address_.empty())
            return nullptr;
    }
    return has_default_ ? &default_ : nullptr;
}

std::vector<address> key_store::devices() const
{
    std::vector<address> out;
    out.reserve(by_address_.size());
    for (const auto &entry : by_address_)
        out.push_back(entry.first);
    return out;
}

} // namespace cli
