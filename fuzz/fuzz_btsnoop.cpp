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

#include "btsnoop.h"
#include "capture_handler.h"
#include "chunked_stream.h"
#include "fuzz_input.h"
#include "packet_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_input                cut(input, size);
    const size_t              chunk = static_cast<size_t>(cut.byte()) + 1;
    size_t                    len   = 0;
    const uint8_t            *file  = cut.rest(len);
    chunked_stream            in(file, len, chunk);
    checking_handler          h;
    capture::packet_extractor x(h);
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
