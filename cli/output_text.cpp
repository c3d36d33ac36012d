// SPDX-License-Identifier: MIT
// One readable line per record: address, device, state, then the values
// with their units, fields separated by two spaces.
#include <string>

#include "output.h"
#include "record_fields.h"

namespace cli {

namespace {

// Prints each record as one line of text. record() asks visible() which fields belong on the line,
// and value_text() turns each of those into label, value and unit, using hex_value() for integers
// that want hex digits. The line is built in full, then written and flushed, so a reader on a pipe
// sees it at once.
std::string hex_value(int64_t v, int digits)
{
    std::string s = "0x";
    // Goes from the highest digit down, so the width is fixed: 0x2A with 4 digits gives 0x002A,
    // and bits above the last digit are dropped.
    for (int i = digits - 1; i >= 0; --i)
        s += "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
    return s;
}

std::string value_text(const field &f)
{
    std::string s = f.label;
    if (!s.empty())
        s += ' ';
    // Text is returned before availability is checked, so a non-empty text shows even for a field
    // marked unavailable.
    if (f.kind == value_kind::text && !f.text.empty())
        return s + f.text;
    if (!f.available)
        return s + "n/a";
    if (f.kind == value_kind::integer)
        s += f.hex_digits != 0 ? hex_value(f.integer, f.hex_digits) : std::to_string(f.integer);
    else
        s += format_fixed(f.number, f.decimals);
    if (f.unit[0] != '\0') {
        s += ' ';
        s += f.unit;
    }
    return s;
}

bool visible(const field &f)
{
    switch (f.in_text) {
    case shown::never:     return false;
    case shown::always:    return true;
    // Looks at the integer member only, whatever the kind or availability of the field.
    case shown::nonzero:   return f.integer != 0;
    case shown::available: return f.available;
    }
    return false;
}

class text_output : public output {
public:
    explicit text_output(FILE *out) : out_(out) {}

    void record(const record_context &ctx, const ostrelble_record_t &rec) override
    {
        std::string line;
        if (ctx.device != nullptr)
            line = format_address(*ctx.device) + "  ";
        line += ostrelble_device_type_str(static_cast<ostrelble_device_type>(rec.record_type));
        for (const field &f : record_fields(rec))
            if (visible(f))
                line += "  " + value_text(f);
        if (ctx.payload != nullptr)
            line += "  payload " + to_hex(ctx.payload->data(), ctx.payload->size());
        line += '\n';
        fputs(line.c_str(), out_);
        fflush(out_);
    }

private:
    FILE *out_;
};

} // namespace

std::unique_ptr<output> make_text_output(FILE *out)
{
    return std::make_unique<text_output>(out);
}

} // namespace cli
