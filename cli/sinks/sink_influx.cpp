// SPDX-License-Identifier: MIT
// --influx: InfluxDB line protocol on standard output, one line per
// reading: measurement ostrelble, tags address, name, type, the numeric
// fields under their --json names (measurements as floats, codes and counts
// as integers), and the receive time in nanoseconds when the source has
// one. For Telegraf's execd input or curl --data-binary into /write.
#include <CLI/CLI.hpp>
#include <string>

#include "field_units.h"
#include "core/output_stream.h"
#include "record_fields.h"
#include "core/registry.h"

namespace cli {

using fields::value_kind;
using fields::field;
using fields::field_list;
using fields::record_fields;
using fields::format_fixed;
using fields::is_header_field;

namespace {

// Tag keys, tag values and field keys escape commas, equals signs and spaces.
void escaped(std::string &out, const char *s)
{
    for (; *s != '\0'; ++s) {
        if (*s == ',' || *s == '=' || *s == ' ')
            out += '\\';
        if (*s == '\n' || *s == '\r')
            out += ' '; // a line end would end the point
        else
            out += *s;
    }
}

class influx_sink : public sink {
public:
    explicit influx_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        line_ = "ostrelble";
        if (r.ad.device) {
            line_ += ",address=";
            line_ += format_address(*r.ad.device);
        }
        if (r.name != nullptr && !r.name->empty()) {
            line_ += ",name=";
            escaped(line_, r.name->c_str());
        }
        line_ += ",type=";
        escaped(line_, ostrelble_device_type_str(r.record.type));
        char sep = ' ';
        record_fields(r.record, fields_);
        for (const field &f : fields_) {
            if (is_header_field(f.name) || f.kind == value_kind::text || !f.available)
                continue;
            line_ += sep;
            sep = ',';
            line_ += f.name;
            line_ += '=';
            if (f.kind == value_kind::integer) {
                line_ += std::to_string(f.integer);
                line_ += 'i';
            } else {
                line_ += format_fixed(f.number, f.decimals);
            }
        }
        if (r.ad.rssi_dbm) {
            line_ += sep;
            sep = ',';
            line_ += "rssi_dbm=" + std::to_string(*r.ad.rssi_dbm) + "i";
        }
        if (sep == ' ')
            return; // a point needs a field
        if (r.ad.time_us)
            line_ += ' ' + std::to_string(*r.ad.time_us) + "000";
        line_ += '\n';
        out_.write(line_);
    }

    void flush() override { out_.flush(); }

private:
    output_stream &out_;
    std::string    line_;
    field_list     fields_;
};

class influx_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_flag("--influx", on_, "InfluxDB line protocol: measurement ostrelble, tags address, name, type");
    }
    bool        selected() const override { return on_; }
    bool        writes_stdout() const override { return true; }
    const char *option() const override { return "--influx"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override { return std::make_unique<influx_sink>(ctx.out); }

private:
    bool on_ = false;
};

} // namespace

void register_influx_sink(registry &r)
{
    r.add(std::make_unique<influx_kind>());
}

} // namespace cli
