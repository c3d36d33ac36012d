// SPDX-License-Identifier: MIT
// Fuzzes the tool's reading of advertisements written as text: every line
// form (hex with separators and prefixes, an address first, Python dicts,
// phone apps' brackets and labels) under each --form, and bluetoothctl's
// output read across lines.
//
// Input: one byte of settings (bits 0-1: --form; the rest: how many bytes
// each read returns, 1 to 64), then the text. Checked: what comes out is the
// same whatever the reads' sizes (a line cut by a read is the same line);
// every line is accounted for once, in order; messages are non-empty and
// printable, so no input byte reaches a terminal; data stays bounded.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "chunked_stream.h"
#include "core/hex_text.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "sources/text_line.h"

namespace {

bool printable(const std::string &s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return !s.empty();
}

// Every call, written down so two runs can be compared.
class recording_handler : public cli::advertisement_handler {
public:
    void advertisement(const cli::advertisement &ad) override
    {
        check_order(ad.where);
        FUZZ_CHECK(ad.data.size() <= cli::max_line_length + 2);
        std::string e = "ad " + std::to_string(ad.where.number) + " " + cli::to_hex(ad.data.data(), ad.data.size());
        if (ad.device)
            e += " " + cli::format_address(*ad.device);
        e += ad.expected ? " expected" : " scan";
        events.push_back(e);
    }
    void skipped(const cli::origin &where, std::string_view reason, const cli::address *) override
    {
        check_order(where);
        FUZZ_CHECK(!reason.empty());
        events.push_back("skip " + std::to_string(where.number) + " " + std::string(reason));
    }
    void bad_input(const cli::origin &where, const std::string &message) override
    {
        check_order(where);
        FUZZ_CHECK(printable(message));
        events.push_back("bad " + std::to_string(where.number) + " " + message);
    }
    void broken(const cli::origin &, const std::string &) override { FUZZ_CHECK(false); }
    int  idle() override { return 0; }

    std::vector<std::string> events;
    uint64_t                 lines = 0; // in the input

private:
    // Lines come in order; bluetoothctl's dump is handed on at the line after
    // it, so one line back is allowed.
    void check_order(const cli::origin &where)
    {
        FUZZ_CHECK(where.number >= 1 && where.number <= lines);
        FUZZ_CHECK(where.number + 1 >= last_);
        if (where.number > last_)
            last_ = where.number;
    }
    uint64_t last_ = 0;
};

void read_all(const uint8_t *text, size_t len, size_t chunk, cli::text_form form, recording_handler &h)
{
    h.lines = 1;
    for (size_t i = 0; i < len; ++i)
        h.lines += text[i] == '\n';
    chunked_stream in(text, len, chunk);
    cli::read_text_lines(in, "fuzz", h, form);
    FUZZ_CHECK(in.consumed() == len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static const cli::text_form forms[] = {cli::text_form::automatic, cli::text_form::mfr,
                                           cli::text_form::mfr_no_company, cli::text_form::ad};
    fuzz_input                  cut(input, size);
    const uint8_t               settings = cut.byte();
    const cli::text_form        form     = forms[settings & 3];
    const size_t                chunk    = (settings >> 2) + 1u;
    size_t                      len      = 0;
    const uint8_t              *text     = cut.rest(len);

    recording_handler whole, cut_up;
    read_all(text, len, len + 1, form, whole);
    read_all(text, len, chunk, form, cut_up);
    FUZZ_CHECK(whole.events == cut_up.events);

    // Each line alone, under every form: a line is an advertisement, nothing
    // or bad with a message, never two of them.
    size_t from = 0;
    while (from <= len) {
        size_t to = from;
        while (to < len && text[to] != '\n')
            ++to;
        const std::string_view line(reinterpret_cast<const char *>(text) + from, to - from);
        for (const cli::text_form f : forms) {
            cli::advertisement_input in;
            std::string              error;
            switch (cli::parse_input_line(line, f, in, error)) {
            case cli::line_kind::advertisement: FUZZ_CHECK(error.empty() && in.data.size() <= line.size() + 2); break;
            case cli::line_kind::skip: FUZZ_CHECK(error.empty() && in.data.empty()); break;
            case cli::line_kind::bad: FUZZ_CHECK(printable(error)); break;
            }
        }
        from = to + 1;
    }
    return 0;
}
