// SPDX-License-Identifier: MIT
#include "capture_file.h"

#include <string.h>

#include "btsnoop.h"
#include "pcap_reader.h"

namespace capture {

bool read_capture_file(fd_stream &in, packet_extractor &x, uint64_t &packets)
{
    const uint8_t *head = nullptr;
    // Peeking leaves the bytes in place, so the chosen reader still sees the magic itself. A short
    // file gives a smaller n, which rules out btsnoop before memcmp.
    const size_t   n    = in.peek(&head, sizeof btsnoop_magic);
    if (n == sizeof btsnoop_magic && memcmp(head, btsnoop_magic, n) == 0) {
        x.begin_file();
        read_btsnoop(in, x, packets);
    } else if (is_pcap_magic(head, n)) {
        x.begin_file();
        read_pcap(in, x, packets);
    } else {
        return false;
    }
    x.end_file();
    return true;
}

} // namespace capture
