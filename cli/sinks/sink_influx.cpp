// SPDX-License-Identifier: MIT
// --influx: InfluxDB line protocol on standard output, one line per
// reading: measurement ostrelble, tags address, name, type, the numeric
// fields under their --json names (measurements as floats, codes and counts
// as integers), and the receive time in nanoseconds when the source has
// one. For Telegraf's execd input or curl --data-binary into /write.
#include <string.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/output_stream.h"
#include "core/registry.h"
#include "number_text.h"
#include "record_fields.h"
#include "sinks/line_parts.h"

namespace cli {

using fields::field;
using fields::field_list;
using fields::number_form;
using fields::value_kind;

namespace {

// Tag keys and values escape commas, equals signs and spaces. InfluxDB
// reads a backslash before one of those, or at the end, as an escape,
// whatever comes before it, so such a backslash cannot be written; it
// becomes U+FFFD, as a NUL does. A line end would end the point: a space.
void escaped(std::string &out, const std::string &s)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\0') {
            out += replacement;
        } else if (c == '\\') {
            const char next = i + 1 < s.size() ? s[i + 1] : ',';
            if (next == ',' || next == '=' || next == ' ' || next == '\n' || next == '\r')
                out += replacement;
            else
                out += c;
        } else if (c == '\n' || c == '\r') {
            out += "\\ ";
        } else {
            if (c == ',' || c == '=' || c == ' ')
                out += '\\';
            out += c;
        }
    }
}

// The table's metrics, written at once: measurements as floats with the
// table's decimals, codes and counts as integers.
struct metric_writer {
    char *p;
    char  sep = ' ';

    OSTRELBLE_FIELD_INLINE void push(const field &f)
    {
        if (f.row->metric == nullptr || !f.available)
            return;
        *p++ = sep;
        sep  = ',';
        p    = put(p, f.row->name, strlen(f.row->name));
        *p++ = '=';
        if (f.row->kind == value_kind::integer) {
            p    = fields::put_int(p, f.integer);
            *p++ = 'i';
        } else {
            p = fields::put_number(p, f.number, f.row->decimals, number_form::fixed);
        }
    }
};

class influx_sink : public sink {
public:
    explicit influx_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        const char *type = ostrelble_device_type_str(r.record.type);
        if (type != type_) { // a static name: escaped once
            type_ = type;
            type_tag_.clear();
            escaped(type_tag_, std::string(type));
        }
        tags_.clear();
        if (r.name != nullptr && !r.name->empty()) // rare: a named device
            escaped(tags_, *r.name);
        const size_t bound = 128 + tags_.size() + type_tag_.size() + field_list::capacity * 80;
        if (line_.size() < bound)
            line_.resize(bound);
        char *p = put(line_.data(), "ostrelble");
        if (r.ad.device)
            p = put_address(put(p, ",address="), *r.ad.device);
        if (!tags_.empty())
            p = put(put(p, ",name="), tags_.data(), tags_.size());
        p = put(put(p, ",type="), type_tag_.data(), type_tag_.size());
        metric_writer metrics{p};
        fields::each_field(r.record, metrics);
        p = metrics.p;
        if (r.ad.rssi_dbm) {
            *p++        = metrics.sep;
            metrics.sep = ',';
            p           = put(fields::put_int(put(p, "rssi_dbm="), *r.ad.rssi_dbm), "i");
        }
        if (metrics.sep == ' ')
            return; // a point needs a field
        if (r.ad.time_us)
            p = put(fields::put_int(put(p, " "), *r.ad.time_us), "000");
        *p++ = '\n';
        out_.write(std::string_view(line_.data(), static_cast<size_t>(p - line_.data())));
    }

    void flush() override { out_.flush(); }

private:
    output_stream    &out_;
    const char       *type_ = nullptr; // the type of the last reading,
    std::string       type_tag_;       // escaped
    std::string       tags_;
    std::vector<char> line_;
};

class influx_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_flag("--influx", on_, "InfluxDB line protocol: measurement ostrelble, tags address, name, type");
    }
    bool                  selected() const override { return on_; }
    bool                  writes_stdout() const override { return true; }
    const char           *option() const override { return "--influx"; }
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
