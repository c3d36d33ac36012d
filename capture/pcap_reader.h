// SPDX-License-Identifier: MIT
// pcap and pcapng files, read through libpcap from a byte stream (a file or
// standard input), whose first bytes may already have been peeked. A
// regular file is handed to libpcap as itself, read from its start again.
#ifndef OSTRELBLE_CAPTURE_PCAP_READER_H
#define OSTRELBLE_CAPTURE_PCAP_READER_H

#include <string>

#include "byte_stream.h"
#include "capture_error.h"
#include "packet_extractor.h"

namespace capture {

// The four pcap magic numbers (either byte order, micro- or nanosecond
// stamps) and pcapng's section header block type.
bool is_pcap_magic(const uint8_t *p, size_t n);

// Every packet to its end through `x`; the caller has begun the file.
// Throws capture_error for an unsupported link type or a corrupt file,
// the message naming the packet it broke at.
void read_pcap(fd_stream &in, packet_extractor &x, uint64_t &packets);

} // namespace capture

#endif
