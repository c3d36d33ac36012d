// SPDX-License-Identifier: MIT
// The sources a command other than their own reuses (`devices` lists who is
// heard, by the same scan and capture readers as `scan` and `decode --file`).
#ifndef OSTRELBLE_CLI_SOURCES_H
#define OSTRELBLE_CLI_SOURCES_H

#include <memory>
#include <string>
#include <vector>

#include "core/source.h"

namespace cli {

// The live scan on `adapter` (empty: the first one) for `duration_s`
// seconds (0: until stopped). A build without sd-bus gives a source that
// throws source_error saying so.
std::unique_ptr<source> make_scan_source(const std::string &adapter, double duration_s);

// The --file readers; `paths` must outlive the source.
std::unique_ptr<source> make_capture_source(const std::vector<std::string> &paths);

} // namespace cli

#endif
