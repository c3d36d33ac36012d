// SPDX-License-Identifier: MIT
// --http in a tool built without libmicrohttpd: the options are there, so a
// config file or script that uses them gets a reason instead of "unknown
// option".
#include <CLI/CLI.hpp>

#include "core/registry.h"

namespace cli {

namespace {

// Accepts the --http family of options but provides no server behind them. Only an address given
// to --http selects this kind, and make() then throws instead of returning a sink. The companion
// options given without it parse and change nothing.
class http_unavailable_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        cmd.add_option("--http", at_, "Serve a live page and metrics (not in this build: libmicrohttpd was missing)")
            ->type_name("ADDRESS:PORT");
        cmd.add_flag("--http-linger", flag_, "(not in this build)");
        cmd.add_option("--http-host", hosts_, "(not in this build)")->type_name("NAME");
        // Four options share text_, so one value may overwrite another; that is harmless, as
        // nothing reads it.
        cmd.add_option("--http-password-file", text_, "(not in this build)")->type_name("FILE");
        cmd.add_option("--http-user", text_, "(not in this build)")->type_name("NAME");
        cmd.add_option("--http-history", text_, "(not in this build)")->type_name("POINTS");
        cmd.add_option("--http-history-step", text_, "(not in this build)")->type_name("SECONDS");
    }
    // at_ must stay apart from the shared text_, or --http-user alone would select the sink and
    // run into the throw in make().
    bool                  selected() const override { return !at_.empty(); }
    bool                  writes_stdout() const override { return false; }
    const char           *option() const override { return "--http"; }
    std::unique_ptr<sink> make(const sink_context &) override
    {
        // Leaves by exception, so the caller never gets a null sink.
        throw sink_error("--http: this ostrelble was built without its web server (libmicrohttpd-dev was not found "
                         "at configure time, or OSTRELBLE_TOOL_HTTP was off)",
                         2);
    }

private:
    std::string              at_, text_;
    std::vector<std::string> hosts_;
    bool                     flag_ = false;
};

} // namespace

void register_http_sink(registry &r)
{
    r.add(std::make_unique<http_unavailable_kind>());
}

} // namespace cli
