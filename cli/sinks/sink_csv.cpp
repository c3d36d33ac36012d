// SPDX-License-Identifier: MIT
// --csv: one header row naming every field of every family; a reading
// leaves the columns of other families empty and writes n/a for a value the
// device marks as not available. A name the library lacks (an unnamed state,
// an error code) is an empty cell, as JSON gives null: n/a is the device's.
// Where a reading came from leads each row (line or packet, file, time,
// address, address_type, rssi_dbm); what the source does not know is empty.
#include <string.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/hex_text.h"
#include "core/output_stream.h"
#include "record_fields.h"
#include "core/registry.h"
#include "core/time_text.h"

namespace cli {

using fields::value_kind;
using fields::field;
using fields::field_list;
using fields::record_fields;
using fields::all_field_names;
using fields::format_fixed;

namespace {

// Display names hold no commas or quotes today; quote anyway if one ever does.
std::string csv_cell(const std::string &s)
{
    if (s.find_first_of(",\"\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (const char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + '"';
}

class csv_sink : public sink {
public:
    csv_sink(output_stream &out, bool with_payload) : out_(out), with_payload_(with_payload)
    {
        columns_ = {"line", "packet", "file", "time", "address", "address_type", "rssi_dbm"};
        for (const std::string &name : all_field_names())
            columns_.push_back(name);
        if (with_payload_)
            columns_.push_back("payload");
    }

    void begin() override
    {
        std::string header;
        for (size_t i = 0; i < columns_.size(); ++i)
            header += (i != 0 ? "," : "") + columns_[i];
        header += '\n';
        out_.write(header);
    }

    void write(const reading &r) override
    {
        std::vector<std::string> cells(columns_.size());
        const origin            &where = r.ad.where;
        cells[strcmp(where.unit, "packet") == 0 ? 1 : 0] = std::to_string(where.number);
        cells[2] = where.file;
        if (r.ad.time_us) {
            char t[rfc3339_us_length];
            cells[3].assign(t, format_rfc3339_us(*r.ad.time_us, t));
        }
        if (r.ad.device)
            cells[4] = format_address(*r.ad.device);
        if (const char *type = address_type_name(r.ad.device_type))
            cells[5] = type;
        if (r.ad.rssi_dbm)
            cells[6] = std::to_string(*r.ad.rssi_dbm);
        record_fields(r.record, fields_);
        for (const field &f : fields_) {
            std::string v;
            if (f.kind == value_kind::text && !f.available)
                v = "";
            else if (!f.available)
                v = "n/a";
            else if (f.kind == value_kind::text)
                v = f.text();
            else if (f.kind == value_kind::integer)
                v = std::to_string(f.integer);
            else
                v = format_fixed(f.number, f.decimals);
            cells[column(f.name)] = v;
        }
        if (with_payload_ && r.payload != nullptr)
            cells.back() = to_hex(r.payload->data(), r.payload->size());
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i)
            line += (i != 0 ? "," : "") + csv_cell(cells[i]);
        line += '\n';
        out_.write(line);
    }

    void flush() override { out_.flush(); }

private:
    size_t column(const char *name) const
    {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == name)
                return i;
        return 0; // unreachable: the columns come from the same table
    }

    output_stream           &out_;
    bool                     with_payload_;
    field_list               fields_;
    std::vector<std::string> columns_;
};

class csv_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override { cmd.add_flag("--csv", on_, "CSV with a header row"); }
    bool selected() const override { return on_; }
    bool writes_stdout() const override { return true; }
    const char *option() const override { return "--csv"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        return std::make_unique<csv_sink>(ctx.out, ctx.raw);
    }

private:
    bool on_ = false;
};

} // namespace

void register_csv_sink(registry &r)
{
    r.add(std::make_unique<csv_kind>());
}

} // namespace cli
