// SPDX-License-Identifier: MIT
#include "keys/redact.h"

#include <string.h>

#include <algorithm>

#include "core/hex_text.h"
#include "hex_groups.h"
#include "keys/key_text.h"

namespace cli {

namespace {

constexpr char   placeholder[]   = "<redacted>";
constexpr size_t key_like_digits = 16;

// A key's separators and a GUID's braces.
constexpr std::string_view separators = " \t:-,{}";

bool is_word_char(char c)
{
    return hex_digit(c) >= 0 || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// Length of the key-like stretch starting at `i` (0 if none): hex digits,
// separators and 0x prefixes holding 16 or more digits. `spaces` says
// whether spaces and tabs separate; in a message they separate words.
size_t key_like_at(std::string_view s, size_t i, bool spaces)
{
    size_t digits = 0, end = i, j = i;
    while (j < s.size()) {
        const char c = s[j];
        if (hex_digit(c) >= 0) {
            if (c == '0' && j + 2 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X') && hex_digit(s[j + 2]) >= 0 &&
                (j == i || key_grammar::is_separator(s[j - 1], separators))) {
                j += 2;
                continue;
            }
            ++digits;
            end = ++j;
        } else if (key_grammar::is_separator(c, separators) && (spaces || (c != ' ' && c != '\t'))) {
            ++j;
        } else {
            break;
        }
    }
    return digits >= key_like_digits ? end - i : 0;
}

bool sensitive(const char *arg, bool after_key_option)
{
    if (after_key_option || may_hold_key(arg))
        return true;
    const char *eq = strchr(arg, '=');
    if (eq == nullptr)
        return false;
    // --keys=PATH names a file; a path is not a key unless it looks like one.
    return !(strncmp(arg, "--keys=", 7) == 0 && strchr(eq + 1, '=') == nullptr);
}

} // namespace

bool may_hold_key(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (key_like_at(text, i, true) != 0)
            return true;
    return false;
}

redactor::redactor(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool after_key = strcmp(argv[i - 1], "--key") == 0;
        if (!sensitive(argv[i], after_key))
            continue;
        indexes_.push_back(i);
        const std::string arg = argv[i];
        const size_t      eq  = arg.find('=');
        // --option=VALUE keeps its option name in messages, unless the name
        // itself could be a key.
        if (arg[0] == '-' && eq != std::string::npos && !may_hold_key(arg.substr(0, eq))) {
            secrets_.push_back(arg.substr(eq + 1));
        } else {
            secrets_.push_back(arg);
            if (eq != std::string::npos)
                secrets_.push_back(arg.substr(eq + 1));
        }
    }
    secrets_.erase(std::remove(secrets_.begin(), secrets_.end(), std::string()), secrets_.end());
    std::sort(secrets_.begin(), secrets_.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
}

redactor::~redactor()
{
    for (std::string &s : secrets_)
        wipe(&s[0], s.size());
}

std::string redactor::operator()(std::string msg) const
{
    // Quoted arguments, where they stand as whole words.
    for (const std::string &secret : secrets_) {
        size_t at = 0;
        while ((at = msg.find(secret, at)) != std::string::npos) {
            const size_t end = at + secret.size();
            if ((at != 0 && is_word_char(msg[at - 1])) || (end < msg.size() && is_word_char(msg[end]))) {
                ++at;
                continue;
            }
            msg.replace(at, secret.size(), placeholder);
            at += sizeof placeholder - 1;
        }
    }
    // Anything else that looks like a key, whatever quoted it.
    std::string out;
    for (size_t i = 0; i < msg.size();) {
        const size_t n = key_like_at(msg, i, false);
        if (n != 0) {
            out += placeholder;
            i += n;
        } else {
            out += msg[i++];
        }
    }
    return out;
}

void redactor::scrub(int argc, char **argv) const
{
    for (const int i : indexes_)
        if (i < argc)
            memset(argv[i], 'x', strlen(argv[i]));
}

} // namespace cli
