// SPDX-License-Identifier: MIT
#include "pcap_reader.h"

#include <pcap/pcap.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "capture_error.h"

namespace capture {

namespace {

// libpcap reads a FILE; this one reads the byte stream, so peeked bytes and
// standard input need no second open. Nothing may unwind through libpcap's
// C frames: what the stream throws (a read error, or whatever the idle
// callback met while the pipe was quiet) is kept and rethrown once libpcap
// has returned.
struct cookie {
    byte_stream       *in = nullptr;
    std::exception_ptr failed;
};

ssize_t cookie_read(void *c, char *buf, size_t n)
{
    auto *k = static_cast<cookie *>(c);
    try {
        return static_cast<ssize_t>(k->in->read_some(reinterpret_cast<uint8_t *>(buf), n));
    } catch (const read_error &) {
        // The FILE reports a read error; libpcap then fails the packet.
        errno = EIO;
        return -1;
    } catch (...) {
        k->failed = std::current_exception();
        errno     = EIO;
        return -1;
    }
}

void rethrow_kept(const cookie &k)
{
    if (k.failed)
        std::rethrow_exception(k.failed);
}

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
struct pcap_closer {
    void operator()(pcap_t *p) const { pcap_close(p); }
};

} // namespace

bool is_pcap_magic(const uint8_t *p, size_t n)
{
    if (n < 4)
        return false;
    static const uint8_t magics[][4] = {
        {0xA1, 0xB2, 0xC3, 0xD4}, {0xD4, 0xC3, 0xB2, 0xA1}, // microseconds
        {0xA1, 0xB2, 0x3C, 0x4D}, {0x4D, 0x3C, 0xB2, 0xA1}, // nanoseconds
        {0x0A, 0x0D, 0x0D, 0x0A},                           // pcapng section header
    };
    for (const auto &m : magics)
        if (memcmp(p, m, 4) == 0)
            return true;
    return false;
}

// A FILE for libpcap: a regular file as itself (glibc's own buffering, the
// cheaper path per packet), anything else through the byte stream.
static FILE *open_file(fd_stream &in, cookie &k)
{
    if (in.rewind()) {
        const int fd = ::dup(in.fd());
        if (fd >= 0) {
            FILE *f = fdopen(fd, "rb");
            if (f != nullptr)
                return f;
            ::close(fd);
        }
        throw capture_error(std::string("cannot read: ") + strerror(errno));
    }
    cookie_io_functions_t io{};
    io.read = cookie_read;
    k.in    = &in;
    return fopencookie(&k, "r", io);
}

void read_pcap(fd_stream &in, packet_extractor &x, uint64_t &packets)
{
    cookie                             k;
    std::unique_ptr<FILE, file_closer> file(open_file(in, k));
    if (!file)
        throw capture_error(std::string("cannot read: ") + strerror(errno));
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    // Microsecond stamps whatever the file holds: the output's resolution.
    std::unique_ptr<pcap_t, pcap_closer> pcap(
        pcap_fopen_offline_with_tstamp_precision(file.get(), PCAP_TSTAMP_PRECISION_MICRO, errbuf));
    if (!pcap) {
        rethrow_kept(k);
        throw capture_error(errbuf);
    }
    file.release(); // pcap_close closes it

    const int                      dlt  = pcap_datalink(pcap.get());
    const std::optional<link_type> link = link_from_pcap(dlt);
    if (!link) {
        const char *name = pcap_datalink_val_to_name(dlt);
        throw capture_error("link type " + std::to_string(dlt) +
                            (name != nullptr ? std::string(" (") + name + ")" : "") +
                            " holds no Bluetooth packets this tool reads");
    }
    for (;;) {
        pcap_pkthdr  *hdr  = nullptr;
        const u_char *data = nullptr;
        const int     rc   = pcap_next_ex(pcap.get(), &hdr, &data);
        rethrow_kept(k);
        if (rc == PCAP_ERROR_BREAK)
            return; // end of file
        if (rc != 1)
            throw capture_error("packet " + std::to_string(packets + 1) + ": " + pcap_geterr(pcap.get()));
        ++packets;
        // A stamp past year 9999 (a 64-bit pcapng one) has no RFC 3339 form.
        // Widened first: a 32-bit time_t (armhf) never gets there.
        std::optional<int64_t> t;
        const int64_t          sec = hdr->ts.tv_sec;
        if (sec >= 0 && sec < 253402300800)
            t = sec * 1000000 + hdr->ts.tv_usec;
        x.packet(*link, 0, data, hdr->caplen, t, packets);
    }
}

} // namespace capture
