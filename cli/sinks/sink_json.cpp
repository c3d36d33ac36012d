// SPDX-License-Identifier: MIT
// --json: JSON Lines, one object per reading: where it came from (line or
// packet, file, time, address, name, address_type, rssi_dbm, where known), then
// the keys of record_fields, null for a reading the device marks as not
// available (reading_json.cpp, shared with the MQTT state messages).
#include <CLI/CLI.hpp>

#include "core/output_stream.h"
#include "core/registry.h"
#include "sinks/reading_json.h"

namespace cli {

namespace {

class json_sink : public sink {
public:
    explicit json_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        out_.write(json_.format(r));
        out_.put('\n');
    }

    void flush() override { out_.flush(); }

private:
    output_stream &out_;
    reading_json   json_;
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
