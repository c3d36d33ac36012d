// SPDX-License-Identifier: MIT
// --file PATH (repeatable, - for standard input): capture files, their
// format told from the first bytes in capture/capture_file.*; anything else
// is read as text, one advertisement per line. A file that cannot be opened or
// breaks off is reported with the packet it broke at and the next file is
// read; the run then exits 2.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "capture_error.h"
#include "capture_file.h"
#include "core/registry.h"
#include "sources/sources.h"
#include "sources/text_line.h"

namespace cli {

namespace {

using capture::packet_extractor;

// What the capture layer finds, as the pipeline's advertisements: named by
// file and packet, never expected (a capture holds everyone's).
class to_pipeline : public capture::manufacturer_data_handler {
public:
    // Unit, file and expected hold for the whole file, so they are set once here; the two
    // callbacks fill in the rest for each packet.
    to_pipeline(advertisement_handler &h, const std::string &file) : h_(h)
    {
        ad_.where.unit = "packet";
        ad_.where.file = file;
        ad_.expected   = false;
    }

    // Each field that varies by packet is written again, so nothing of the previous packet stays
    // in ad_. The next call overwrites it: a handler that needs the data later has to keep a copy.
    void advertisement(const uint8_t *mfr, size_t len, const capture::radio_report &radio,
                       const capture::packet_info &packet) override
    {
        ad_.data.assign(mfr, mfr + len);
        ad_.device           = radio.device;
        ad_.device_type      = radio.device_type;
        ad_.rssi_dbm         = radio.rssi_dbm;
        ad_.rssi_unavailable = radio.rssi_unavailable;
        ad_.time_us          = packet.time_us;
        ad_.where.number     = packet.number;
        h_.advertisement(ad_);
    }
    void skipped(const char *reason, const address *device, const capture::packet_info &packet) override
    {
        ad_.where.number = packet.number;
        h_.skipped(ad_.where, reason, device);
    }

private:
    advertisement_handler &h_;
    cli::advertisement     ad_; // reused, so its buffers are allocated once
};

// Closes the descriptor when read_file is left, also by an exception it does not catch. Not
// copyable: two owners would close the same number twice, the second time perhaps on a file opened
// since.
class fd_closer {
public:
    explicit fd_closer(int fd) : fd_(fd) {}
    ~fd_closer()
    {
        // 0 is what read_file uses for standard input, which it did not open and leaves open.
        if (fd_ > 0)
            ::close(fd_);
    }
    fd_closer(const fd_closer &)            = delete;
    fd_closer &operator=(const fd_closer &) = delete;

private:
    int fd_;
};

class capture_source : public source {
public:
    capture_source(const std::vector<std::string> &paths, text_form form) : paths_(paths), form_(form) {}

    void run(advertisement_handler &h) override
    {
        // read_file reports a failed open, a capture_error and a read_error itself and returns, so
        // the next path still gets its turn; other exceptions end the run.
        for (const std::string &path : paths_)
            read_file(h, path);
    }

private:
    void read_file(advertisement_handler &h, const std::string &path)
    {
        const bool        is_stdin = path == "-";
        const std::string name     = is_stdin ? std::string("standard input") : path;
        origin            where;
        where.unit = "packet";
        where.file = name;
        int fd     = 0;
        if (!is_stdin) {
            do
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                h.broken(where, std::string("cannot open: ") + strerror(errno));
                return;
            }
        }
        // Destroyed in reverse order: the extractor before the handler it was given, the
        // descriptor last, after the stream that reads it.
        fd_closer          closer(fd);
        capture::fd_stream in(fd, name, [&h] { return h.idle(); });
        to_pipeline        found(h, name);
        packet_extractor   x(found);
        uint64_t           packets = 0;
        try {
            // On false the same stream goes on to the text reader, as a pipe cannot be opened a
            // second time. Errors while reading text end in the same catch blocks.
            if (!capture::read_capture_file(in, x, packets))
                read_text_lines(in, name, h, form_);
        } catch (const capture::capture_error &e) {
            // The extractor is told of the file's end before the break is reported. With number 0,
            // the place in the file has to come from e.what().
            x.end_file();
            where.number = 0;
            h.broken(where, e.what());
        } catch (const capture::read_error &e) {
            x.end_file();
            where.number = 0;
            h.broken(where, e.what());
        }
    }

    const std::vector<std::string> &paths_;
    const text_form                 form_;
};

class capture_kind : public source_kind {
public:
    const char *command() const override { return "decode"; }
    void        add_options(CLI::App &cmd) override
    {
        // One value per --file: in --file a.pcap b.pcap the second word is left for the positional
        // arguments. Without allow_extra_args(false) a vector option would take it as another
        // path.
        cmd.add_option("--file", paths_,
                       "Capture file: btsnoop, pcap or pcapng (else text lines); - is standard input. Repeatable")
            ->type_name("PATH")
            ->allow_extra_args(false);
    }
    bool selected() const override { return !paths_.empty(); }
    bool reads_stdin() const override
    {
        // /dev/stdin is opened by read_file like any other path, yet it consumes the same input as
        // -, so both count.
        for (const std::string &p : paths_)
            if (p == "-" || p == "/dev/stdin")
                return true;
        return false;
    }
    bool                    reads_text() const override { return true; }
    std::unique_ptr<source> make(const source_context &ctx) override
    {
        return std::make_unique<capture_source>(paths_, ctx.form);
    }

private:
    std::vector<std::string> paths_;
};

} // namespace

// The source keeps a reference to paths, so the caller's vector must live until run has returned.
std::unique_ptr<source> make_capture_source(const std::vector<std::string> &paths)
{
    return std::make_unique<capture_source>(paths, text_form::automatic);
}

void register_capture_source(registry &r)
{
    r.add(std::make_unique<capture_kind>());
}

} // namespace cli
