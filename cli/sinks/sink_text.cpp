// SPDX-License-Identifier: MIT
// The readable form, used when no other sink is chosen: one line per
// reading, time where the source knows it, the input it came from ("line 3",
// as messages on standard error name it), address, the key file's name for
// the device and RSSI where known, device type, then each value with its label and unit, fields separated by two
// spaces. Which fields, their labels, units and decimals: the table's
// columns. Built at a cursor in a reused buffer, as the JSON object is.
#include <string.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/hex_text.h"
#include "core/output_stream.h"
#include "core/registry.h"
#include "field_units.h"
#include "number_text.h"
#include "record_fields.h"
#include "sinks/line_parts.h"
#include "sinks/reading_text.h"

namespace cli {

using fields::field;
using fields::field_info;
using fields::field_list;
using fields::number_form;
using fields::shown;
using fields::value_kind;

namespace {

// The longest field: two spaces, a label, a value or name, a unit.
constexpr size_t max_field_bytes = 2 + 24 + 1 + 64 + 1 + 8;

// A label or name longer than this is not in the tables; it becomes "?"
// rather than run past the line's bound.
template <size_t Max> char *put_bounded(char *p, const char *s)
{
    const size_t n = strlen(s);
    if (n > Max) {
        *p = '?';
        return p + 1;
    }
    return put(p, s, n);
}

// The library's static strings (labels, names, unit symbols; not a field's
// `spelled`, which is the field's own) by address:
// measured when their slot first sees them, then copied in a fixed size for
// most; the line has room past any piece.
class text_pieces {
public:
    static constexpr size_t short_piece = 16;

    // As put_bounded<Max>.
    template <size_t Max> char *put(char *p, const char *s)
    {
        static_assert(Max <= sizeof(piece::text), "a piece holds the longest bound");
        piece &t = pieces_[static_slot(s)];
        if (t.of != s)
            fill(t, s);
        if (t.len > Max) {
            *p = '?';
            return p + 1;
        }
        if (t.len <= short_piece)
            memcpy(p, t.text, short_piece);
        else
            memcpy(p, t.text, t.len);
        return p + t.len;
    }

private:
    struct piece {
        const char *of  = nullptr;
        size_t      len = 0;
        char        text[64];
    };

    static void fill(piece &t, const char *s)
    {
        t.of  = s;
        t.len = strlen(s);
        if (t.len <= sizeof t.text)
            memcpy(t.text, s, t.len);
    }

    piece pieces_[64];
};

// Each field as the table makes it, written at once.
struct text_writer {
    char        *p;
    text_pieces &pieces;

    OSTRELBLE_FIELD_INLINE void push(const field &f)
    {
        const field_info &row = *f.row;
        switch (row.in_text) {
        case shown::never: return;
        case shown::always: break;
        case shown::nonzero:
            if (f.integer == 0)
                return;
            break;
        case shown::available:
            if (!f.available)
                return;
            break;
        }
        p = put(p, "  ");
        if (row.label[0] != '\0') {
            p    = pieces.put<24>(p, row.label);
            *p++ = ' ';
        }
        if (row.kind == value_kind::text && f.text()[0] != '\0') {
            p = f.name_text != nullptr ? pieces.put<64>(p, f.name_text) : put_bounded<64>(p, f.spelled);
            return;
        }
        if (!f.available) {
            p = put(p, "n/a");
            return;
        }
        if (row.kind == value_kind::integer)
            p = row.hex_digits != 0 ? fields::put_hex(p, static_cast<uint64_t>(f.integer), row.hex_digits)
                                    : fields::put_int(p, f.integer);
        else
            p = fields::put_number(p, f.number, row.decimals, number_form::fixed);
        const char *symbol = fields::unit_of(row.unit).symbol;
        if (symbol[0] != '\0') {
            *p++ = ' ';
            p    = pieces.put<8>(p, symbol);
        }
    }
};

class text_sink : public sink {
public:
    explicit text_sink(output_stream &out) : out_(out) {}

    void write(const reading &r) override
    {
        const origin &where = r.ad.where;
        std::string   hex; // rare: --raw
        if (r.payload != nullptr)
            hex = to_hex(r.payload->data(), r.payload->size());
        const size_t bound = 256 + where.file.size() + (r.name != nullptr ? r.name->size() : 0) + hex.size() +
                             fields::field_list::capacity * max_field_bytes;
        if (buf_.size() < bound)
            buf_.resize(bound);
        char *p = buf_.data();
        if (r.ad.time_us) {
            char *const end = times_.put(p, *r.ad.time_us);
            if (end != p)
                p = put(end, "  ");
        }
        // Where it came from, as origin::describe() and the messages on
        // standard error say it.
        if (where.number != 0) {
            if (!where.file.empty()) {
                p    = put(p, where.file.data(), where.file.size());
                *p++ = ' ';
            }
            p    = put_bounded<24>(p, where.unit);
            *p++ = ' ';
            p    = fields::put_int(p, static_cast<int64_t>(where.number));
        } else {
            const std::string d = where.describe();
            if (d.size() > where.file.size() + 24)
                *p++ = '?';
            else
                p = put(p, d.data(), d.size());
        }
        p = put(p, "  ");
        if (r.ad.device)
            p = put(put_address(p, *r.ad.device), "  ");
        if (r.name != nullptr && !r.name->empty())
            p = put(put(p, r.name->data(), r.name->size()), "  ");
        if (r.ad.rssi_dbm)
            p = put(fields::put_int(p, *r.ad.rssi_dbm), " dBm  ");
        p = pieces_.put<64>(p, ostrelble_device_type_str(static_cast<ostrelble_device_type>(r.record.record_type)));
        text_writer fields_out{p, pieces_};
        fields::each_field(r.record, fields_out);
        p = fields_out.p;
        if (r.payload != nullptr) {
            p = put(p, "  payload ");
            p = put(p, hex.data(), hex.size());
        }
        *p++ = '\n';
        out_.write(std::string_view(buf_.data(), static_cast<size_t>(p - buf_.data())));
    }

    void flush() override { out_.flush(); }

private:
    output_stream    &out_;
    time_writer       times_;
    text_pieces       pieces_;
    std::vector<char> buf_;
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

void append_reading_values(std::string &line, const ostrelble_record_t &record)
{
    std::vector<char> buf(field_list::capacity * max_field_bytes + text_pieces::short_piece);
    text_pieces       pieces;
    text_writer       out{buf.data(), pieces};
    fields::each_field(record, out);
    line.append(buf.data(), static_cast<size_t>(out.p - buf.data()));
}

void register_text_sink(registry &r)
{
    r.add(std::make_unique<text_kind>());
}

} // namespace cli
