// SPDX-License-Identifier: MIT
// --csv: one header row naming every field of every family; a reading
// leaves the columns of other families empty and writes n/a for a value the
// device marks as not available. A name the library lacks (an unnamed state,
// an error code) is an empty cell, as JSON gives null: n/a is the device's.
// Where a reading came from leads each row (line or packet, file, time,
// address, the name the key file gives the device, address_type, rssi_dbm);
// what the source does not know is empty.
// The columns of each family's fields are known from the table before the
// first row, so a row is its cells and runs of commas between them.
#include <stdint.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/hex_text.h"
#include "core/output_stream.h"
#include "core/registry.h"
#include "number_text.h"
#include "record_fields.h"
#include "sinks/line_parts.h"

namespace cli {

using fields::field;
using fields::field_info;
using fields::field_list;
using fields::number_form;
using fields::value_kind;

namespace {

constexpr size_t origin_columns = 8; // line, packet, file, time, address, name, address_type, rssi_dbm
constexpr size_t max_cell       = 128;
constexpr size_t max_name       = (max_cell - 2) / 2; // quoted, every character doubled
constexpr size_t short_cell     = 32;                 // every number, most names
constexpr char   commas[]       = ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,"; // 64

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

// A name as a cell.
char *put_name(char *p, const char *s)
{
    const size_t n = strlen(s);
    if (n > max_name) {
        *p = '?'; // no name in the tables is this long
        return p + 1;
    }
    if (strpbrk(s, ",\"\n") == nullptr)
        return put(p, s, n);
    const std::string q = csv_cell(s);
    return put(p, q.data(), q.size());
}

// Names from the library's tables as cells, remembered by their address
// (the tables' strings are static), as reading_json remembers them: a name
// is measured and checked for quotes when its slot first sees it.
class name_cells {
public:
    char *put(char *p, const char *s)
    {
        cell &c = cells_[static_slot(s)];
        if (c.of != s)
            fill(c, s);
        // A fixed-size copy for most: the scratch buffer has room past any cell.
        if (c.len <= short_cell)
            memcpy(p, c.text, short_cell);
        else
            memcpy(p, c.text, c.len);
        return p + c.len;
    }

private:
    struct cell {
        const char *of  = nullptr;
        size_t      len = 0;
        char        text[max_cell];
    };

    static void fill(cell &c, const char *s)
    {
        c.of  = s;
        c.len = static_cast<size_t>(put_name(c.text, s) - c.text);
    }

    cell cells_[64];
};

// Each field's cell, in the table's order, into a scratch buffer: the row
// then takes them in column order.
struct cell_writer {
    char       *p;
    char      **starts;
    name_cells &names;
    size_t      count = 0;

    OSTRELBLE_FIELD_INLINE void push(const field &f)
    {
        starts[count++] = p;
        if (f.row->kind == value_kind::text && !f.available)
            return;
        if (!f.available)
            p = put(p, "n/a");
        else if (f.row->kind == value_kind::text)
            p = f.name_text != nullptr ? names.put(p, f.name_text) : put_name(p, f.spelled);
        else if (f.row->kind == value_kind::integer)
            p = fields::put_int(p, f.integer);
        else
            p = fields::put_number(p, f.number, f.row->decimals, number_form::fixed);
    }
};

class csv_sink : public sink {
public:
    csv_sink(output_stream &out, bool with_payload) : out_(out), with_payload_(with_payload)
    {
        columns_ = {"line", "packet", "file", "time", "address", "name", "address_type", "rssi_dbm"};
        for (const std::string &name : fields::all_field_names())
            columns_.push_back(name);
        if (with_payload_)
            columns_.push_back("payload");
        // Each family's fields by column, with the commas before each.
        for (size_t type = 0; type < 16; ++type) {
            std::vector<const field_info *> rows;
            for (const field_info &row : fields::rows::header)
                rows.push_back(&row);
            for (const fields::family_rows &family : fields::families)
                if (static_cast<size_t>(family.type) == type)
                    for (size_t i = 0; i < family.count; ++i)
                        rows.push_back(&family.rows[i]);
            std::vector<step> &plan = plans_[type];
            for (size_t i = 0; i < rows.size(); ++i)
                plan.push_back({i, column(rows[i]->name)});
            std::sort(plan.begin(), plan.end(), [](const step &a, const step &b) { return a.column < b.column; });
            size_t last = origin_columns - 1;
            for (step &s : plan) {
                const size_t at = s.column;
                s.column        = at - last; // now the commas before the cell
                last            = at;
            }
            tails_[type] = columns_.size() - 1 - last - (with_payload_ ? 1 : 0);
            for (const step &s : plan)
                if (s.column > sizeof commas - 1 || tails_[type] > sizeof commas - 1)
                    throw std::logic_error("--csv: more empty columns in a row than one copy of commas holds");
        }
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
        const origin &where = r.ad.where;
        if (where.file != file_) {
            file_      = where.file;
            file_cell_ = csv_cell(file_);
        }
        std::string hex; // rare: --raw
        if (with_payload_ && r.payload != nullptr)
            hex = to_hex(r.payload->data(), r.payload->size());
        // The fields' cells first: the line needs them in column order.
        char       *starts[field_list::capacity + 1];
        cell_writer cells{scratch_, starts, names_};
        fields::each_field(r.record, cells);
        starts[cells.count] = cells.p;

        if (r.name != name_) { // the key store's string: the same pointer for a device's every reading
            name_      = r.name;
            name_cell_ = r.name != nullptr ? csv_cell(*r.name) : std::string();
        }
        const size_t bound = 256 + file_cell_.size() + name_cell_.size() + hex.size() + columns_.size() +
                             sizeof commas + short_cell + static_cast<size_t>(cells.p - scratch_);
        if (line_.size() < bound)
            line_.resize(bound);

        if (where.unit != unit_) { // the same static string every time
            unit_   = where.unit;
            packet_ = strcmp(unit_, "packet") == 0;
        }
        char *p = line_.data();
        if (packet_)
            *p++ = ',';
        p = fields::put_int(p, static_cast<int64_t>(where.number));
        if (!packet_)
            *p++ = ',';
        *p++ = ',';
        p    = put(p, file_cell_.data(), file_cell_.size());
        *p++ = ',';
        if (r.ad.time_us)
            p = times_.put(p, *r.ad.time_us);
        *p++ = ',';
        if (r.ad.device)
            p = put_address(p, *r.ad.device);
        *p++ = ',';
        if (!name_cell_.empty())
            p = put(p, name_cell_.data(), name_cell_.size());
        *p++ = ',';
        if (const char *type = address_type_name(r.ad.device_type))
            p = put(p, type, strlen(type));
        *p++ = ',';
        if (r.ad.rssi_dbm)
            p = fields::put_int(p, *r.ad.rssi_dbm);
        const unsigned type = static_cast<unsigned>(r.record.type) & 15u;
        // Fixed-size copies, a few stores each; the line has room for them.
        for (const step &s : plans_[type]) {
            memcpy(p, commas, sizeof commas);
            p += s.column;
            const size_t n = static_cast<size_t>(starts[s.position + 1] - starts[s.position]);
            if (n <= short_cell)
                memcpy(p, starts[s.position], short_cell);
            else
                memcpy(p, starts[s.position], n);
            p += n;
        }
        memcpy(p, commas, sizeof commas);
        p += tails_[type];
        if (with_payload_) {
            *p++ = ',';
            p    = put(p, hex.data(), hex.size());
        }
        *p++ = '\n';
        out_.write(std::string_view(line_.data(), static_cast<size_t>(p - line_.data())));
    }

    void flush() override { out_.flush(); }

private:
    struct step {
        size_t position; // in the record's fields
        size_t column;   // while planning the column, then the commas before the cell
    };

    size_t column(const char *name) const
    {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == name)
                return i;
        return 0; // unreachable: the columns come from the same table
    }

    output_stream           &out_;
    bool                     with_payload_;
    std::vector<std::string> columns_;
    std::vector<step>        plans_[16];
    size_t                   tails_[16] = {};
    time_writer              times_;
    std::string              file_;           // the file of the last reading,
    std::string              file_cell_;      // and its cell
    const std::string       *name_ = nullptr; // the name of the last reading,
    std::string              name_cell_;      // and its cell
    std::vector<char>        line_;
    name_cells               names_;
    char                     scratch_[field_list::capacity * max_cell + short_cell];
    const char              *unit_   = nullptr; // origin::unit of the last reading,
    bool                     packet_ = false;   // and whether it is "packet"
};

class csv_kind : public sink_kind {
public:
    void                  add_options(CLI::App &cmd) override { cmd.add_flag("--csv", on_, "CSV with a header row"); }
    bool                  selected() const override { return on_; }
    bool                  writes_stdout() const override { return true; }
    const char           *option() const override { return "--csv"; }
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
