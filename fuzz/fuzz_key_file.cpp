// SPDX-License-Identifier: MIT
// Fuzzes the tool's reading of a key file's text: lines of address, key
// and name, comments, duplicates.
//
// Input: the file's text. Checked: a refusal says why in printable text that
// quotes no key (no eight hex digits in a row); the same file with CR LF
// line ends, or without its last line end, reads the same, key for key and
// name for name; a name is trimmed, without '#' or a line end.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/hex_text.h"
#include "fuzz_check.h"
#include "keys/key_store.h"

namespace {

void check_message(const std::string &error)
{
    FUZZ_CHECK(!error.empty());
    size_t run = 0;
    for (const char c : error) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
        run = cli::hex_digit(c) >= 0 ? run + 1 : 0;
        FUZZ_CHECK(run < 8);
    }
}

// The first word of every line that is an address: the devices to ask about.
std::vector<cli::address> devices_named(const std::string &text)
{
    std::vector<cli::address> out;
    size_t                    from = 0;
    while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string_view line = cli::trim(std::string_view(text).substr(from, to - from));
        size_t           n    = 0;
        while (n < line.size() && !cli::is_space(line[n]))
            ++n;
        cli::address a{};
        if (cli::parse_address(line.substr(0, n), a))
            out.push_back(a);
        from = to + 1;
    }
    return out;
}

struct outcome {
    bool        ok = false;
    std::string error;
};

outcome load(cli::key_store &store, const std::string &text)
{
    outcome o;
    o.ok = store.load_text(text, "fuzz", o.error);
    if (!o.ok)
        check_message(o.error);
    else
        FUZZ_CHECK(!store.empty());
    return o;
}

void same_keys(const cli::key_store &a, const cli::key_store &b, const std::vector<cli::address> &devices)
{
    for (const cli::address &d : devices) {
        const cli::key *ka = a.find(&d), *kb = b.find(&d);
        FUZZ_CHECK((ka == nullptr) == (kb == nullptr));
        FUZZ_CHECK(ka == nullptr || *ka == *kb);
        const std::string *na = a.name(&d), *nb = b.name(&d);
        FUZZ_CHECK((na == nullptr) == (nb == nullptr));
        FUZZ_CHECK(na == nullptr || *na == *nb);
        if (na != nullptr) {
            FUZZ_CHECK(!na->empty() && na->find_first_of("#\n\r") == std::string::npos);
            FUZZ_CHECK(!cli::is_space(na->front()) && !cli::is_space(na->back()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(input), size);
    std::string       crlf;
    for (const char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const std::vector<cli::address> devices = devices_named(text);

    cli::key_store plain, dos;
    const outcome  a = load(plain, text);
    const outcome  b = load(dos, crlf);
    FUZZ_CHECK(a.ok == b.ok && a.error == b.error);
    if (a.ok)
        same_keys(plain, dos, devices);

    if (!text.empty() && text.back() == '\n') {
        cli::key_store open_end;
        const outcome  c = load(open_end, text.substr(0, text.size() - 1));
        FUZZ_CHECK(a.ok == c.ok && a.error == c.error);
        if (a.ok)
            same_keys(plain, open_end, devices);
    }
    return 0;
}
