// SPDX-License-Identifier: MIT
// --file PATH (repeatable, - for standard input): capture files. The format
// is told from the first bytes: btsnoop, pcap or pcapng; anything else is
// read as text, one advertisement per line. A file that cannot be opened or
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
#include "capture_btsnoop.h"
#include "capture_packets.h"
#include "capture_pcap.h"
#include "registry.h"
#include "text_lines.h"

namespace cli {

namespace {

// Turns capture files into packets for a handler. The registered kind collects the paths and makes
// a source, whose run() takes them one after another in the order given. For each path read_file
// opens a descriptor, wraps it in a stream, peeks at the first bytes and passes the same stream to
// one of three readers. Packets from the two binary forms go through a packet_extractor built on
// the handler, while text lines go to the handler directly. Capture and source errors end in the
// handler's broken(), so the loop goes on to the next path.
std::optional<link_type> link_from_btsnoop(uint32_t datalink)
{
    switch (datalink) {
    case 1001: return link_type::hci_unencapsulated;
    case 1002: return link_type::hci_h4;
    case 2001: return link_type::monitor_opcode;
    default:   return std::nullopt;
    }
}

void read_btsnoop(byte_stream &in, packet_extractor &x, uint64_t &packets)
{
    btsnoop_reader                 reader(in);
    const std::optional<link_type> link = link_from_btsnoop(reader.datalink());
    // Checked before the first record: the datalink holds for the whole file, so an unknown one
    // refuses all of it.
    if (!link)
        throw capture_error("btsnoop datalink " + std::to_string(reader.datalink()) +
                            " holds no HCI packets this tool reads (1001, 1002 and 2001 do)");
    btsnoop_record r;
    for (;;) {
        bool more;
        // The try covers the read alone, so an error thrown by x.packet() gets no packet prefix
        // here.
        try {
            more = reader.next(r);
        } catch (const capture_error &e) {
            // packets counts records read whole, so the broken one is the next: after 41 good
            // records the message says packet 42.
            throw capture_error("packet " + std::to_string(packets + 1) + ": " + e.what());
        }
        if (!more)
            return;
        ++packets;
        x.packet(*link, r.flags, r.data, r.len, r.time_us, packets);
    }
}

// Closes the descriptor on every way out of read_file. 0 is left open, since read_file uses it for
// standard input, which it did not open.
class fd_closer {
public:
    explicit fd_closer(int fd) : fd_(fd) {}
    ~fd_closer()
    {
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
    explicit capture_source(const std::vector<std::string> &paths) : paths_(paths) {}

    void run(handler &h) override
    {
        for (const std::string &path : paths_)
            read_file(h, path);
    }

private:
    static void read_file(handler &h, const std::string &path)
    {
        const bool  is_stdin = path == "-";
        const std::string name = is_stdin ? std::string("standard input") : path;
        origin      where;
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
        // Declared before the stream and the extractor, so it is destroyed after them and the
        // descriptor outlasts both.
        fd_closer closer(fd);
        fd_stream in(fd, name, [&h] { h.idle(); });
        packet_extractor x(h);
        uint64_t         packets = 0;
        try {
            const uint8_t *head = nullptr;
            const size_t   n    = in.peek(&head, sizeof btsnoop_magic);
            // The length is tested first, so memcmp never runs past the bytes of a shorter file.
            // An empty or very short input falls through to the tests below.
            if (n == sizeof btsnoop_magic && memcmp(head, btsnoop_magic, n) == 0) {
                x.begin_file(name);
                read_btsnoop(in, x, packets);
                x.end_file();
            } else if (is_pcap_magic(head, n)) {
                x.begin_file(name);
                read_pcap(in, x, packets);
                x.end_file();
            } else {
                read_text_lines(in, name, h);
            }
        } catch (const capture_error &e) {
            x.end_file();
            where.number = 0;
            h.broken(where, e.what());
        } catch (const source_error &e) {
            x.end_file();
            where.number = 0;
            h.broken(where, e.what());
        }
    }

    // A reference to the list held by capture_kind, which must outlive this source.
    const std::vector<std::string> &paths_;
};

class capture_kind : public source_kind {
public:
    const char *command() const override { return "decode"; }
    void        add_options(CLI::App &cmd) override
    {
        // One path per --file, so a word after it is not swallowed as a second path.
        cmd.add_option("--file", paths_,
                       "Capture file: btsnoop, pcap or pcapng (else text lines); - is standard input. Repeatable")
            ->type_name("PATH")
            ->allow_extra_args(false);
    }
    bool                    selected() const override { return !paths_.empty(); }
    bool                    reads_stdin() const override
    {
        // /dev/stdin counts too, although read_file opens it by its path and not as descriptor 0.
        for (const std::string &p : paths_)
            if (p == "-" || p == "/dev/stdin")
                return true;
        return false;
    }
    std::unique_ptr<source> make() override { return std::make_unique<capture_source>(paths_); }

private:
    std::vector<std::string> paths_;
};

} // namespace

void register_capture_source(registry &r)
{
    r.add(std::make_unique<capture_kind>());
}

} // namespace cli
