// SPDX-License-Identifier: MIT
// --json: JSON Lines, one object per reading, keys as in record_fields, null
// for a reading the device marks as not available.
#include <math.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "output_stream.h"
#include "record_fields.h"
#include "registry.h"

namespace cli {

namespace {

// The shortest form of a rounded measurement: 13.24, not 13.239999771118164,
// and -50 or 25, not the -50.0 or 25.0 nlohmann/json prints for a double.
nlohmann::ordered_json shortest(double v)
{
    if (v == nearbyint(v) && fabs(v) < 9007199254740992.0) // 2^53: every integer below is exact
        return static_cast<int64_t>(v);
    return v;
}

class json_sink : public sink {
public:
    explicit json_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        nlohmann::ordered_json obj;
        obj["line"]    = r.ad.where.number;
        obj["address"] = r.ad.device ? nlohmann::ordered_json(format_address(*r.ad.device))
                                     : nlohmann::ordered_json(nullptr);
        for (const field &f : record_fields(r.record)) {
            if (!f.available)
                obj[f.name] = nullptr;
            else if (f.kind == value_kind::text)
                obj[f.name] = f.text;
            else if (f.kind == value_kind::integer)
                obj[f.name] = f.integer;
            else
                obj[f.name] = shortest(rounded(f.number, f.decimals));
        }
        if (r.payload != nullptr)
            obj["payload"] = to_hex(r.payload->data(), r.payload->size());
        out_.write(obj.dump());
        out_.put('\n');
    }

    void flush() override { out_.flush(); }

private:
    output_stream &out_;
};

class json_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_flag("--json", on_, "JSON Lines: one object per advertisement");
    }
    bool                  selected() const override { return on_; }
    bool                  writes_stdout() const override { return true; }
    const char           *option() const override { return "--json"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override { return std::make_unique<json_sink>(ctx.out); }

private:
    bool on_ = false;
};

} // namespace

void register_json_sink(registry &r)
{
    r.add(std::make_unique<json_kind>());
}

} // namespace cli
