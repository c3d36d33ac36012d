// SPDX-License-Identifier: MIT
// The readable form, used when no other sink is chosen: one line per
// reading, time where the source knows it, the input it came from ("line 3",
// as messages on standard error name it), address and RSSI where known,
// device, then each value with its label and unit, fields separated by two
// spaces.
#include <CLI/CLI.hpp>
#include <string>

#include "core/hex_text.h"
#include "core/output_stream.h"
#include "record_fields.h"
#include "core/registry.h"
#include "core/time_text.h"
#include "sinks/reading_text.h"

namespace cli {

using fields::value_kind;
using fields::shown;
using fields::field;
using fields::field_list;
using fields::record_fields;
using fields::format_fixed;

namespace {

std::string hex_value(int64_t v, int digits)
{
    std::string s = "0x";
    for (int i = digits - 1; i >= 0; --i)
        s += "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
    return s;
}

std::string value_text(const field &f)
{
    std::string s = f.label;
    if (!s.empty())
        s += ' ';
    if (f.kind == value_kind::text && f.text()[0] != '\0')
        return s + f.text();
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
    case shown::nonzero:   return f.integer != 0;
    case shown::available: return f.available;
    }
    return false;
}

class text_sink : public sink {
public:
    explicit text_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        std::string line;
        if (r.ad.time_us) {
            char         t[rfc3339_us_length];
            const size_t n = format_rfc3339_us(*r.ad.time_us, t);
            if (n != 0)
                line.append(t, n).append("  ");
        }
        // Where it came from, as the messages on standard error say it.
        line += r.ad.where.describe() + "  ";
        if (r.ad.device)
            line += format_address(*r.ad.device) + "  ";
        if (r.ad.rssi_dbm)
            line += std::to_string(*r.ad.rssi_dbm) + " dBm  ";
        line += ostrelble_device_type_str(static_cast<ostrelble_device_type>(r.record.record_type));
        append_reading_values(line, r.record, fields_);
        if (r.payload != nullptr)
            line += "  payload " + to_hex(r.payload->data(), r.payload->size());
        line += '\n';
        out_.write(line);
    }

    void flush() override { out_.flush(); }

private:
    output_stream &out_;
    field_list     fields_;
};

class text_kind : public sink_kind {
public:
    void                  add_options(CLI::App &) override {}
    bool                  selected() const override { return false; }
    bool                  writes_stdout() const override { return true; }
    const char           *option() const override { return ""; }
    std::unique_ptr<sink> make(const sink_context &ctx) override { return std::make_unique<text_sink>(ctx.out); }
};

} // namespace

void append_reading_values(std::string &line, const ostrelble_record_t &record, field_list &scratch)
{
    record_fields(record, scratch);
    for (const field &f : scratch)
        if (visible(f))
            line += "  " + value_text(f);
}

void register_text_sink(registry &r)
{
    r.add(std::make_unique<text_kind>());
}

} // namespace cli
