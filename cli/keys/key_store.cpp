// SPDX-License-Identifier: MIT
#include "keys/key_store.h"

#include <string.h>

#include "core/hex_text.h"

namespace cli {

namespace {

// The hex digits of text made only of hex digits, 0x and separators (a 0x
// not counted), or -1 for any other text.
long key_like_digits(std::string_view s)
{
    long digits = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (hex_digit(c) >= 0)
            ++digits;
        else if (c != ' ' && c != '\t' && c != ':' && c != '-' && c != ',')
            return -1;
    }
    return digits;
}

// Text after a key that reads as hex ("Cafe", "DC-DC", "2") is a name only
// where it cannot be more of the key: the key is one word, blank space
// stands between them, and it holds less than half a key. Otherwise it is a
// mistyped or doubled key, which must not become a name (names reach sinks
// and brokers).
bool hex_name_allowed(std::string_view key_part, std::string_view after)
{
    const long digits = key_like_digits(trim(after));
    if (digits < 0)
        return true;
    const bool one_word  = key_part.find_first_of(" \t") == std::string_view::npos;
    const bool separated = !after.empty() && (after.front() == ' ' || after.front() == '\t');
    return one_word && separated && digits < 16;
}

// A control character (C0, DEL, C1: U+0080 to U+009F) in UTF-8 text:
// names reach terminals, CSV and line protocols, where one ends a line or
// starts an escape.
bool control_character(std::string_view s, size_t &bad_at)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            bad_at = i;
            return true;
        }
    }
    return false;
}

// The first word and the rest, both trimmed.
std::string_view first_word(std::string_view s, std::string_view &rest)
{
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
    key_arg            = trim(key_arg);
    const size_t eq    = key_arg.find('=');
    parsed_key   p;
    std::string  why;
    if (eq == std::string_view::npos) {
        std::string_view rest;
        address          device{};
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
    std::map<address, size_t> seen; // address -> line it was defined on
    size_t                    lineno = 0;
    size_t                    pos    = 0;
    // Some editors start a UTF-8 file with a byte-order mark: not part of
    // the first line's address.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineno;
        const std::string where = "key file " + file + " line " + std::to_string(lineno);

        const size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        std::string_view key_text;
        address          device{};
        if (!parse_address(first_word(line, key_text), device)) {
            error = where + ": expected 'AA:BB:CC:DD:EE:FF KEY'";
            return false;
        }
        if (seen.count(device) != 0) {
            error = where + ": " + format_address(device) + " already has a key on line " +
                    std::to_string(seen[device]);
            return false;
        }
        parsed_key  p;
        size_t      used = 0;
        std::string why;
        if (!read_key(key_text, p.k, used, why)) {
            error = where + ": the key " + why;
            return false;
        }
        const std::string_view name = trim(key_text.substr(used));
        if (!name.empty() && !hex_name_allowed(key_text.substr(0, used), key_text.substr(used))) {
            error = where + ": text after the key is more hex digits, not a name; expected "
                            "'AA:BB:CC:DD:EE:FF KEY [NAME]'";
            return false;
        }
        size_t bad_at = 0;
        if (!valid_utf8(name, bad_at)) {
            error = where + ": the name is not UTF-8 (byte " + std::to_string(bad_at + 1) +
                    " of the name); write it in UTF-8";
            return false;
        }
        if (control_character(name, bad_at)) {
            error = where + ": the name holds a control character (byte " + std::to_string(bad_at + 1) +
                    " of the name)";
            return false;
        }
        seen[device] = lineno;
        set(&device, p.k);
        if (!name.empty()) {
            names_[device] = std::string(name);
            index_stale_   = true;
        }
    }
    if (seen.empty()) {
        error = "key file " + file + " holds no key";
        return false;
    }
    return true;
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
    return static_cast<size_t>((device * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

} // namespace

void key_store::build_index() const
{
    size_t size = 16;
    while (size < 2 * by_address_.size())
        size *= 2;
    std::vector<index_slot>(size).swap(index_);
    index_bits_ = 0;
    while ((size_t{1} << index_bits_) < size)
        ++index_bits_;
    for (const auto &entry : by_address_) {
        const uint64_t device = address_number(entry.first);
        size_t         at     = slot_for(device, index_bits_);
        while (index_[at].found != nullptr)
            at = (at + 1) & (size - 1);
        const auto named = names_.find(entry.first);
        index_[at] = {device, &entry.second, named != names_.end() ? &named->second : nullptr};
    }
    last_        = nullptr;
    index_stale_ = false;
}

const key_store::index_slot *key_store::slot_of(const address &a) const
{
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
