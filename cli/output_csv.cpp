// SPDX-License-Identifier: MIT
// CSV with one header row naming every field of every family; a record
// leaves the columns of other families empty and writes n/a for a reading
// the device marks as not available.
#include <string>
#include <vector>

#include "output.h"
#include "record_fields.h"

namespace cli {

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

class csv_output : public output {
public:
    csv_output(FILE *out, bool with_payload) : out_(out), with_payload_(with_payload)
    {
        columns_ = {"line", "address"};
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
        fputs(header.c_str(), out_);
        fflush(out_);
    }

    void record(const record_context &ctx, const ostrelble_record_t &rec) override
    {
        std::vector<std::string> cells(columns_.size());
        cells[0] = std::to_string(ctx.line);
        if (ctx.device != nullptr)
            cells[1] = format_address(*ctx.device);
        for (const field &f : record_fields(rec)) {
            std::string v;
            if (!f.available)
                v = "n/a";
            else if (f.kind == value_kind::text)
                v = f.text;
            else if (f.kind == value_kind::integer)
                v = std::to_string(f.integer);
            else
                v = format_fixed(f.number, f.decimals);
            cells[column(f.name)] = v;
        }
        if (with_payload_ && ctx.payload != nullptr)
            cells.back() = to_hex(ctx.payload->data(), ctx.payload->size());
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i)
            line += (i != 0 ? "," : "") + csv_cell(cells[i]);
        line += '\n';
        fputs(line.c_str(), out_);
        fflush(out_);
    }

private:
    size_t column(const char *name) const
    {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == name)
                return i;
        return 0; // unreachable: the columns come from the same table
    }

    FILE                    *out_;
    bool                     with_payload_;
    std::vector<std::string> columns_;
};

} // namespace

std::unique_ptr<output> make_csv_output(FILE *out, bool with_payload)
{
    return std::make_unique<csv_output>(out, with_payload);
}

} // namespace cli
