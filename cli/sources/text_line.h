// SPDX-License-Identifier: MIT
// Advertisements written as text: an argument, or one line of standard input
// or of a --file that is no capture. What a line may hold (an optional device
// address, then the manufacturer-specific data or a whole advertising-data
// payload), how it is parsed, and how lines are read, bounded, from a stream.
#ifndef OSTRELBLE_CLI_TEXT_LINE_H
#define OSTRELBLE_CLI_TEXT_LINE_H

#include <string>
#include <string_view>

#include "byte_stream.h"
#include "core/source.h"

namespace CLI {
class App;
}

namespace cli {

struct advertisement_input {
    bool    has_address = false;
    address device{};
    bytes   data; // from the company identifier on
};

enum class line_kind { advertisement, skip, bad };

// --form FORM into `form`, once per command whose sources read text.
void add_text_form_option(CLI::App &command, text_form &form);

// Blank lines and # comments give skip; text that is not hex gives bad with
// a message in `error`. Anything that parses as hex is an advertisement,
// even when it is not an ostrel one: the decoder says what is wrong with it.
// Besides hex: manufacturer data as a Python dict of company to bytes
// (bleak's and Home Assistant's `{737: b'...'}`), the company as a number
// before the data (`0x02E1 0x1060...`, phone apps), hex in angle brackets
// (`<e1021060 a0000134>`) and `{length = N, bytes = 0x...}`.
line_kind parse_input_line(std::string_view line, text_form form, advertisement_input &out, std::string &error);

// Parses `text` and hands the advertisement to `h`, or reports it as bad.
// A blank text or a comment is an error only when `must_hold_one` is set
// (arguments); lines of input may be blank.
void text_input(advertisement_handler &h, const origin &where, std::string_view text, bool must_hold_one,
                text_form form);

// Longest line kept: far above any advertisement written out in hex with
// separators and prefixes (an extended advertisement is 254 bytes).
constexpr size_t max_line_length = 16384;

// Every line to its end; `file` names the input in messages ("" for
// standard input, where lines are numbered alone). bluetoothctl's output is
// read across lines: a ManufacturerData Key line and the hex dump after its
// Value line make one advertisement, of a scan's kind (everyone's: others
// are counted, not errors), and its other lines are skipped.
void read_text_lines(capture::byte_stream &in, const std::string &file, advertisement_handler &h, text_form form);

} // namespace cli

#endif
