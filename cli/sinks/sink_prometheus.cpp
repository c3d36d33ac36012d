// SPDX-License-Identifier: MIT
// --prometheus FILE: the latest reading of every device in the text format
// of the node exporter's textfile collector, names in base units
// (ostrelble_battery_voltage_volts{address="..",name="..",type=".."}).
// Rewritten atomically at most once a second and at the end: a temporary
// file of our own making (O_EXCL, never a name someone planted) in FILE's
// folder with FILE's mode (0644 for a new one), then rename. FILE itself must be a regular file
// or absent. A rewrite needs room for a whole new copy beside the old
// one, so a full disk may refuse it however little the file grows.
// A failed rewrite is said once per cause (FILE and the reason, never the
// temporary file's random name), and once more when a rewrite succeeds
// again, with how many failed. Devices not heard from for --stale are dropped, and at most
// --max-devices are kept (the longest unseen goes first, counted).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/registry.h"
#include "sinks/prometheus_text.h"

namespace cli {

namespace {

using steady = std::chrono::steady_clock;

// FILE's folder ("." for a bare name) and its name.
void split_path(const std::string &path, std::string &dir, std::string &base)
{
    const size_t slash = path.rfind('/');
    dir  = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty when FILE may be replaced: absent (then `mode` is `fresh`), or a
// regular file (its mode kept in `mode`); else why not.
std::string check_target(const std::string &path, mode_t fresh, mode_t &mode)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return path + ": " + strerror(errno);
        mode = fresh;
        return std::string();
    }
    if (!S_ISREG(st.st_mode))
        return path + ": exists and is not a regular file (" +
               (S_ISLNK(st.st_mode)   ? "a symbolic link"
                : S_ISDIR(st.st_mode) ? "a directory"
                                      : "a device, pipe or socket") +
               "); give the path of a file to replace";
    mode = st.st_mode & 07777;
    return std::string();
}

class prometheus_sink : public sink {
public:
    prometheus_sink(std::string path, double stale_s, size_t max_devices)
        : path_(std::move(path)), stale_s_(stale_s), table_(max_devices)
    {
        split_path(path_, dir_, base_);
        mode_t            mode = 0;
        const std::string why  = check_target(path_, fresh_mode_, mode);
        if (!why.empty())
            throw sink_error("--prometheus: " + why, 2);
    }

    void write(const reading &r) override
    {
        table_.add(r, steady::now());
        dirty_ = true;
        maybe_write();
    }

    void flush() override { maybe_write(); }

    void end() override
    {
        write_file();
        if (failures_ != 0)
            throw sink_error("--prometheus: " + std::to_string(failures_) + " writes of " + path_ + " failed", 1);
    }

    std::string summary() const override
    {
        if (table_.evicted() == 0)
            return std::string();
        return "--prometheus: " + std::to_string(table_.evicted()) +
               " devices dropped from the file to keep it within " + std::to_string(table_.max_devices()) +
               " (--max-devices)";
    }

private:
    void maybe_write()
    {
        const auto now = steady::now();
        // With --stale, a quiet second still rewrites: a device may have gone stale.
        const bool aging = stale_s_ > 0 && !table_.empty();
        if ((dirty_ || aging) && now - last_write_ >= std::chrono::seconds(1))
            write_file();
    }

    std::string render()
    {
        table_.drop_stale(stale_s_, steady::now());
        return table_.render();
    }

    // Why a step failed, named by FILE (the temporary file's name is
    // random, so it would make every failure new).
    std::string failed(const char *step, int error) const
    {
        std::string why = path_ + ": " + step + ": " + strerror(error);
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            why += " (a rewrite needs room for a whole copy of the file)";
        return why;
    }

    // The whole text to a new file beside FILE, then over it.
    std::string replace_file(const std::string &text)
    {
        mode_t            mode = 0;
        const std::string why  = check_target(path_, fresh_mode_, mode);
        if (!why.empty())
            return why;
        std::string tmp = dir_ + "/." + base_ + ".XXXXXX";
        const int   fd  = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0)
            return failed("cannot make a temporary file beside it", errno);
        std::string error;
        if (fchmod(fd, mode) != 0)
            error = failed("cannot set the new copy's mode", errno);
        size_t done = 0;
        while (error.empty() && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = failed("cannot write the new copy", n < 0 ? errno : ENOSPC);
            else
                done += static_cast<size_t>(n);
        }
        if (close(fd) != 0 && error.empty())
            error = failed("cannot write the new copy", errno);
        if (error.empty() && rename(tmp.c_str(), path_.c_str()) != 0)
            error = failed("cannot put the new copy in its place", errno);
        if (!error.empty())
            unlink(tmp.c_str());
        return error;
    }

    void write_file()
    {
        last_write_             = steady::now();
        dirty_                  = false;
        const std::string error = replace_file(render());
        if (!error.empty()) {
            ++failures_;
            ++failing_;
            if (error != last_error_)
                say("--prometheus: " + error);
            last_error_ = error;
        } else if (failing_ != 0) {
            say("--prometheus: " + path_ + " written again after " + std::to_string(failing_) +
                (failing_ == 1 ? " failed rewrite" : " failed rewrites"));
            failing_ = 0;
            last_error_.clear();
        }
    }

    std::string path_;
    std::string dir_, base_;
    // A new FILE's mode, whatever the umask (the unit's is 0077): the
    // exporter reads it as a user of its own. An existing FILE keeps its mode.
    mode_t             fresh_mode_ = 0644;
    double             stale_s_;
    prometheus_table   table_;
    steady::time_point last_write_{};
    bool               dirty_    = false;
    uint64_t           failures_ = 0;
    uint64_t           failing_  = 0; // since the last rewrite that worked
    std::string        last_error_;
};

class prometheus_kind : public sink_kind {
public:
    void add_options(CLI::App &cmd) override
    {
        options_.push_back(
            cmd.add_option("--prometheus", path_,
                           "Keep FILE in the node exporter's textfile format (rewritten at most once a second)")
                ->type_name("FILE"));
    }
    // Given, even empty: an empty path is refused, not taken for no sink.
    bool selected() const override
    {
        return !path_.empty() ||
               std::any_of(options_.begin(), options_.end(), [](const CLI::Option *o) { return o->count() > 0; });
    }
    bool                  writes_stdout() const override { return false; }
    const char           *option() const override { return "--prometheus"; }
    std::unique_ptr<sink> make(const sink_context &ctx) override
    {
        if (path_.empty())
            throw sink_error("--prometheus: an empty path; give the file to keep", 2);
        return std::make_unique<prometheus_sink>(path_, ctx.stale_s, ctx.max_devices);
    }

private:
    std::string                path_;
    std::vector<CLI::Option *> options_; // one per command
};

} // namespace

void register_prometheus_sink(registry &r)
{
    r.add(std::make_unique<prometheus_kind>());
}

} // namespace cli
