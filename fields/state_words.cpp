// SPDX-License-Identifier: MIT
#include "record_fields.h"

namespace fields {

namespace {

// By state code: the library's names spelled out, the one vocabulary of
// every output (the library's own short names stay its display names).
struct state_row {
    uint8_t     code;
    const char *word;
};
constexpr state_row states[] = {
    {OSTRELBLE_STATE_OFF, "off"},
    {OSTRELBLE_STATE_LOW_POWER, "low power"},
    {OSTRELBLE_STATE_FAULT, "fault"},
    {OSTRELBLE_STATE_BULK, "bulk"},
    {OSTRELBLE_STATE_ABSORPTION, "absorption"},
    {OSTRELBLE_STATE_FLOAT, "float"},
    {OSTRELBLE_STATE_STORAGE, "storage"},
    {OSTRELBLE_STATE_EQUALIZE, "equalize"},
    {OSTRELBLE_STATE_INVERTING, "inverting"},
    {OSTRELBLE_STATE_POWER_SUPPLY, "power supply"},
    {OSTRELBLE_STATE_EXTERNAL_CONTROL, "external control"},
};

// The rows by code, made once at compile time: every reading looks one up.
struct by_code {
    const char *word[256];
};
constexpr by_code index_states()
{
    by_code t{};
    for (const state_row &s : states)
        t.word[s.code] = s.word;
    return t;
}
constexpr by_code words = index_states();

} // namespace

const char *state_word(uint8_t code)
{
    return words.word[code];
}

} // namespace fields
