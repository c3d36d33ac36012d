// SPDX-License-Identifier: MIT
// The three output forms of decoded records: readable lines, JSON Lines and
// CSV. Each record is written and flushed at once, for live pipes.
#ifndef OSTRELBLE_CLI_OUTPUT_H
#define OSTRELBLE_CLI_OUTPUT_H

#include <stddef.h>
#include <stdio.h>

#include <memory>

#include "hex_text.h"
#include "ostrelble.h"

namespace cli {

struct record_context {
    size_t         line = 0; // input line, or argument number
    const address *device = nullptr;
    const bytes   *payload = nullptr; // decrypted bytes, with --raw only
};

class output {
public:
    virtual ~output() = default;
    virtual void begin() {}
    virtual void record(const record_context &ctx, const ostrelble_record_t &rec) = 0;
};

std::unique_ptr<output> make_text_output(FILE *out);
std::unique_ptr<output> make_json_output(FILE *out);
std::unique_ptr<output> make_csv_output(FILE *out, bool with_payload);

} // namespace cli

#endif
