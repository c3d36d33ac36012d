// SPDX-License-Identifier: MIT
// The btsnoop capture format (Android's HCI snoop log, btmon -w): a 16-byte
// file header, then records of 24 header bytes and the packet. Read in a
// fixed buffer: a record length past the bound or past the end of the file
// is reported as corrupt, never allocated.
#ifndef OSTRELBLE_CAPTURE_BTSNOOP_H
#define OSTRELBLE_CAPTURE_BTSNOOP_H

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#include "byte_stream.h"
#include "capture_error.h"
#include "packet_extractor.h"

namespace capture {

constexpr uint8_t btsnoop_magic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};

struct btsnoop_record {
    uint32_t       flags   = 0; // direction and kind, or the monitor opcode and adapter
    int64_t        time_us = 0; // microseconds since 1970 UTC
    const uint8_t *data    = nullptr;
    size_t         len     = 0; // bytes captured
};

class btsnoop_reader {
public:
    // Reads and checks the file header; throws capture_error.
    explicit btsnoop_reader(byte_stream &in);

    uint32_t datalink() const { return datalink_; }

    // The next record, valid until the next call; false at a clean end.
    // Throws capture_error for a record cut short or out of bounds.
    bool next(btsnoop_record &r);

private:
    // Makes n bytes available at buf_ + pos_; false when the input ends first.
    bool fill(size_t n);

    // Far above any HCI or monitor packet (an ACL packet is at most 64 KiB).
    static constexpr size_t max_record = 65536 + 64;

    byte_stream &in_;
    uint32_t     datalink_ = 0;
    size_t       pos_      = 0;
    size_t       end_      = 0;
    uint8_t      buf_[256 * 1024];
};

// Every record to its end through `x`; the caller has begun the file.
// Throws capture_error for a datalink without HCI packets or a corrupt
// record, the message naming the packet it broke at.
void read_btsnoop(byte_stream &in, packet_extractor &x, uint64_t &packets);

} // namespace capture

#endif
