// SPDX-License-Identifier: MIT
// The field table's columns agree with each other and with the library:
// what each output is promised by a row, it can rely on.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "field_units.h"
#include "record_fields.h"

namespace {

using fields::entity;
using fields::field_info;
using fields::shown;
using fields::value_kind;

template <class F> void each_row(F f)
{
    for (const field_info &row : fields::rows::header)
        f("header", row);
    for (const fields::family_rows &family : fields::families)
        for (size_t i = 0; i < family.count; ++i)
            f(ostrelble_device_type_str(family.type), family.rows[i]);
}

TEST(FieldTable, ColumnsAgree)
{
    each_row([](const char *family, const field_info &row) {
        SCOPED_TRACE(std::string(family) + ": " + row.name);
        // A title a dashboard can show as it is.
        ASSERT_NE(row.title, nullptr);
        EXPECT_EQ(strchr(row.title, '_'), nullptr);
        EXPECT_TRUE(row.title[0] >= 'A' && row.title[0] <= 'Z');
        // Names are metrics only as numbers; only the state's name is an enum.
        if (row.kind == value_kind::text) {
            EXPECT_EQ(row.metric, nullptr);
        }
        if (row.device_class != nullptr && strcmp(row.device_class, "enum") == 0) {
            EXPECT_EQ(row.kind, value_kind::text);
        } else if (row.kind == value_kind::text) {
            EXPECT_EQ(row.ha, entity::none) << "a name without the enum's options";
        }
        // Home Assistant classes only on entities; a unit's class needs its unit.
        if (row.ha == entity::none) {
            EXPECT_EQ(row.device_class, nullptr);
            EXPECT_EQ(row.state_class, nullptr);
            EXPECT_EQ(row.category, nullptr);
        }
        if (row.state_class != nullptr) {
            EXPECT_NE(row.unit, fields::unit::none);
        }
        EXPECT_TRUE(row.kind == value_kind::number || row.decimals == 0);
        EXPECT_TRUE(row.kind == value_kind::integer || row.hex_digits == 0);
        EXPECT_TRUE(row.kind == value_kind::integer || row.in_text != shown::nonzero);
    });
    for (const field_info &row : fields::rows::header) {
        EXPECT_EQ(row.ha, entity::none) << row.name;
        EXPECT_EQ(row.metric, nullptr) << row.name;
        EXPECT_EQ(row.in_text, shown::never) << row.name;
    }
}

// One name, one meaning: where two families share a name, they share its
// unit and kind, so a CSV column and an Influx field hold one quantity.
TEST(FieldTable, SharedNamesShareUnitAndKind)
{
    each_row([&](const char *, const field_info &row) {
        each_row([&](const char *, const field_info &other) {
            if (strcmp(row.name, other.name) == 0) {
                EXPECT_EQ(row.unit, other.unit) << row.name;
                EXPECT_EQ(row.kind, other.kind) << row.name;
                EXPECT_STREQ(row.metric == nullptr ? "" : row.metric, other.metric == nullptr ? "" : other.metric);
            }
        });
    });
    for (const fields::family_rows &family : fields::families) {
        std::set<std::string> names;
        for (const field_info &row : fields::rows::header)
            names.insert(row.name);
        for (size_t i = 0; i < family.count; ++i)
            EXPECT_TRUE(names.insert(family.rows[i].name).second) << family.rows[i].name;
    }
}

// A word for exactly the states the library names, each its own.
TEST(FieldTable, StateWordsCoverTheLibrarysStates)
{
    std::set<std::string> words;
    for (int code = 0; code < 256; ++code) {
        const bool  named = ostrelble_state_str(static_cast<uint8_t>(code))[0] != '?';
        const char *word  = fields::state_word(static_cast<uint8_t>(code));
        EXPECT_EQ(word != nullptr, named) << code;
        if (word != nullptr) {
            EXPECT_TRUE(words.insert(word).second) << word;
        }
    }
    EXPECT_EQ(words.count(fields::other_state), 0u);
}

// What record_fields gives per family is the table's rows, in order.
TEST(FieldTable, RecordsAreTheRowsInOrder)
{
    for (const fields::family_rows &family : fields::families) {
        ostrelble_record_t rec{};
        rec.type = family.type;
        fields::field_list list;
        fields::record_fields(rec, list);
        ASSERT_EQ(list.size(), fields::header_count + family.count);
        for (size_t i = 0; i < list.size(); ++i) {
            const field_info *row = i < fields::header_count ? &fields::rows::header[i]
                                                             : &family.rows[i - fields::header_count];
            EXPECT_EQ(list[i].row, row);
            EXPECT_STREQ(list[i].name, row->name);
            EXPECT_EQ(list[i].kind, row->kind);
            EXPECT_EQ(list[i].decimals, row->decimals);
        }
    }
}

} // namespace
