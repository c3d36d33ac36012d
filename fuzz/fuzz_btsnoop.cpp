// SPDX-License-Identifier: MIT
// Fuzzes the tool's btsnoop reader and, behind it, the packet parsers.
//
// Input: one byte that sets how many bytes each read returns (1 to 256, so
// records straddle reads everywhere), then the file. Checked: the reader
// ends (cleanly or with capture_error) within the input, every record lies
// in bounds and is no longer than the input, and every packet goes through
// the capture code to the checking handler.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "btsnoop.h"
#include "capture_handler.h"
#include "packet_extractor.h"

namespace {

class memory_stream : public capture::byte_stream {
public:
    memory_stream(const uint8_t *p, size_t n, size_t chunk) : p_(p), n_(n), chunk_(chunk) {}
    size_t read_some(uint8_t *buf, size_t n) override
    {
        size_t take = n_ - at_;
        if (take > n)
            take = n;
        if (take > chunk_)
            take = chunk_;
        memcpy(buf, p_ + at_, take);
        at_ += take;
        return take;
    }
    size_t consumed() const { return at_; }

private:
    const uint8_t *p_;
    size_t         n_;
    size_t         chunk_;
    size_t         at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    const size_t  chunk = static_cast<size_t>(input[0]) + 1;
    memory_stream in(input + 1, size - 1, chunk);
    checking_handler        h;
    capture::packet_extractor   x(h);
    x.begin_file();
    size_t   record_bytes = 16;
    uint64_t packets      = 0;
    try {
        capture::btsnoop_reader reader(in);
        capture::btsnoop_record r;
        while (reader.next(r)) {
            ++packets;
            record_bytes += 24 + r.len;
            FUZZ_CHECK(record_bytes <= size - 1);
            FUZZ_CHECK(r.len == 0 || r.data != nullptr);
            // Every packet through each btsnoop link type the tool reads.
            x.packet(capture::link_type::hci_h4, r.flags, r.data, r.len, r.time_us, packets);
            x.packet(capture::link_type::monitor_opcode, r.flags, r.data, r.len, r.time_us, packets);
            x.packet(capture::link_type::hci_unencapsulated, r.flags, r.data, r.len, r.time_us, packets);
        }
        FUZZ_CHECK(record_bytes == size - 1); // a clean end is the end of the input
    } catch (const capture::capture_error &e) {
        FUZZ_CHECK(e.what()[0] != '\0');
    }
    x.end_file();
    FUZZ_CHECK(in.consumed() <= size - 1);
    return 0;
}
