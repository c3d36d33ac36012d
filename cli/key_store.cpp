// SPDX-License-Identifier: MIT
#include "key_store.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "ostrelble.h"

namespace cli {

namespace {

// Clears key material the optimiser may not drop.
void wipe(void *p, size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    // A count of zero writes nothing, so wiping an empty string through &copy[0] leaves its
    // terminator alone.
    while (n-- != 0)
        *v++ = 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Runs the library's parser first and looks for a reason only after a refusal: the length, then
// the first non-hex character. Thirty-one characters give "needs 32 hex digits, has 31
// characters".
std::string explain_bad_key(std::string_view text)
{
    std::string copy(text); // the parser wants a terminated string
    key         k{};
    const bool  ok = ostrelble_parse_key(copy.c_str(), k.data());
    // Both locals are wiped before the first return; the checks below read the caller's text, not
    // the copy.
    wipe(&copy[0], copy.size());
    wipe(k.data(), k.size());
    if (ok)
        return std::string();
    if (text.size() != 32)
        return "needs 32 hex digits, has " + std::to_string(text.size()) + " characters";
    for (size_t i = 0; i < text.size(); ++i)
        if (hex_digit(text[i]) < 0)
            return "has a non-hex character at position " + std::to_string(i + 1);
    return "is not a key"; // a NUL inside the text
}

key_store::~key_store()
{
    wipe(default_.data(), default_.size());
    for (auto &entry : by_address_)
        wipe(entry.second.data(), entry.second.size());
}

// Stores one checked key, as the default when device is null and under the address otherwise. A
// refused key leaves the store as it was.
bool key_store::set(const address *device, std::string_view text, const std::string &origin,
                    std::string &error)
{
    const std::string why = explain_bad_key(text);
    if (!why.empty()) {
        error = origin + ": the key " + why;
        return false;
    }
    std::string copy(text);
    key         k{};
    // The result needs no check, since explain_bad_key has just put the same text through the same
    // parser.
    ostrelble_parse_key(copy.c_str(), k.data());
    wipe(&copy[0], copy.size());
    if (device == nullptr) {
        default_     = k;
        has_default_ = true;
    } else {
        by_address_[*device] = k;
    }
    wipe(k.data(), k.size());
    return true;
}

// Without '=' the whole trimmed text is the default key; otherwise the first '=' parts the address
// from the key, and blanks around either are dropped.
bool key_store::add(std::string_view key_arg, const std::string &origin, std::string &error)
{
    key_arg            = trim(key_arg);
    const size_t eq = key_arg.find('=');
    if (eq == std::string_view::npos)
        return set(nullptr, key_arg, origin, error);
    address device{};
    if (!parse_address(trim(key_arg.substr(0, eq)), device)) {
        error = origin + ": the device address before '=' is not of the form AA:BB:CC:DD:EE:FF";
        return false;
    }
    return set(&device, trim(key_arg.substr(eq + 1)), origin + " for " + format_address(device), error);
}

bool key_store::load_file(const std::string &path, std::string &error, std::string &warning)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        error = "cannot read key file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // Checks the open descriptor rather than the path, so the answer is about the very file that
    // gets read.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        error = "cannot read key file " + path + ": not a regular file";
        return false;
    }
    // This only warns and reading goes on: mode 0644 sets the warning, 0600 leaves it untouched.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        warning = "key file " + path + " is readable by group or others; chmod 600 it";

    std::string text;
    char        buf[4096];
    size_t      n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // fread returns 0 both at the end and on an error, so the stream must be asked, and that
    // before fclose.
    const bool failed = ferror(f) != 0;
    wipe(buf, sizeof buf);
    fclose(f);
    if (failed) {
        wipe(&text[0], text.size());
        error = "cannot read key file " + path;
        return false;
    }

    std::map<address, size_t> seen; // address -> line it was defined on
    bool                      ok     = true;
    size_t                    lineno = 0;
    size_t                    pos    = 0;
    // A bad line clears ok instead of returning, so that success and failure both pass the wipe of
    // the file's text below.
    while (ok && pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string_view line(text.data() + pos, eol - pos);
        pos = eol + 1;
        ++lineno;
        const std::string where = "key file " + path + " line " + std::to_string(lineno);

        const size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        size_t split = 0;
        while (split < line.size() && !is_space(line[split]))
            ++split;
        address device{};
        if (!parse_address(line.substr(0, split), device)) {
            error = where + ": expected 'AA:BB:CC:DD:EE:FF KEY'";
            ok    = false;
        } else if (seen.count(device) != 0) {
            error = where + ": " + format_address(device) + " already has a key on line " +
                    std::to_string(seen[device]);
            ok    = false;
        } else {
            seen[device] = lineno;
            // Everything after the address, trimmed, goes to set as one key; no further field is
            // split off.
            ok           = set(&device, trim(line.substr(split)), where, error);
        }
    }
    wipe(&text[0], text.size());
    return ok;
}

const key *key_store::find(const address *device) const
{
    if (device != nullptr) {
        const auto it = by_address_.find(*device);
        if (it != by_address_.end())
            return &it->second;
        // Once a device has its own key, the default no longer stands in for unknown addresses:
        // with a key for A alone, B gets nullptr even if a default is set.
        if (!by_address_.empty())
            return nullptr;
    }
    return has_default_ ? &default_ : nullptr;
}

} // namespace cli
