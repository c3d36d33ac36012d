// SPDX-License-Identifier: MIT
// A capture file of any format read: the format told from its first bytes
// (btsnoop, pcap or pcapng), its packets handed to the extractor. A new
// format is a reader and one more case here.
#ifndef OSTRELBLE_CAPTURE_CAPTURE_FILE_H
#define OSTRELBLE_CAPTURE_CAPTURE_FILE_H

#include <stdint.h>

#include "byte_stream.h"
#include "packet_extractor.h"

namespace capture {

// False, with nothing read, when `in` starts like no capture format (the
// tool then reads it as text). Throws capture_error or read_error where the
// file breaks off; the caller then ends the extractor's file.
bool read_capture_file(fd_stream &in, packet_extractor &x, uint64_t &packets);

} // namespace capture

#endif
