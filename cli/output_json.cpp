// SPDX-License-Identifier: MIT
// JSON Lines: one object per record, keys as in record_fields, null for a
// reading the device marks as not available.
#include <nlohmann/json.hpp>

#include "output.h"
#include "record_fields.h"

namespace cli {

namespace {

// Builds one JSON object per record and writes it to the given stream as a single line. The origin
// keys come first, then those of record_fields, then the payload if there is one, and ordered_json
// keeps that order. The stream is borrowed and not closed here.
class json_output : public output {
public:
    explicit json_output(FILE *out) : out_(out) {}

    void record(const record_context &ctx, const ostrelble_record_t &rec) override
    {
        nlohmann::ordered_json obj;
        obj["line"]    = ctx.line;
        obj["address"] = ctx.device != nullptr ? nlohmann::ordered_json(format_address(*ctx.device))
                                               : nlohmann::ordered_json(nullptr);
        for (const field &f : record_fields(rec)) {
            // Availability is tested before the kind, so an unavailable number is null as well.
            // With 0 decimals the value goes in as an integer, since a double would print as 13.0
            // instead of 13.
            if (!f.available)
                obj[f.name] = nullptr;
            else if (f.kind == value_kind::text)
                obj[f.name] = f.text;
            else if (f.kind == value_kind::integer)
                obj[f.name] = f.integer;
            else if (f.decimals == 0)
                obj[f.name] = static_cast<int64_t>(rounded(f.number, 0));
            else
                obj[f.name] = rounded(f.number, f.decimals); // 13.24, not 13.239999771118164
        }
        if (ctx.payload != nullptr)
            obj["payload"] = to_hex(ctx.payload->data(), ctx.payload->size());
        const std::string line = obj.dump() + '\n';
        fputs(line.c_str(), out_);
        fflush(out_);
    }

private:
    FILE *out_;
};

} // namespace

std::unique_ptr<output> make_json_output(FILE *out)
{
    return std::make_unique<json_output>(out);
}

} // namespace cli
