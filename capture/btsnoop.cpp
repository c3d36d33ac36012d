// SPDX-License-Identifier: MIT
#include "btsnoop.h"

#include <string.h>

namespace capture {

namespace {

// Microseconds from 0000-01-01 (the format's epoch) to 1970-01-01.
constexpr int64_t epoch_offset_us = 0x00DCDDB30F2F8000LL;

// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

btsnoop_reader::btsnoop_reader(byte_stream &in) : in_(in)
{
    // Nothing has been consumed yet, so the header lies at the very start of buf_.
    if (!fill(16))
        throw capture_error("btsnoop file header cut short");
    const uint8_t *h = buf_;
    if (memcmp(h, btsnoop_magic, sizeof btsnoop_magic) != 0)
        throw capture_error("not a btsnoop file");
    if (be32(h + 8) != 1)
        throw capture_error("btsnoop version " + std::to_string(be32(h + 8)) + " (only 1 is known)");
    datalink_ = be32(h + 12);
    // Steps past the file header only once it has passed every check, so the first next() starts
    // on a record header.
    pos_ += 16;
}

// The unread bytes are those from pos_ to end_. When too few remain they slide to the front of
// buf_, which invalidates pointers handed out earlier. n must not exceed the buffer; the largest
// request is 24 + 65600 = 65624 bytes of 262144.
bool btsnoop_reader::fill(size_t n)
{
    if (end_ - pos_ >= n)
        return true;
    if (pos_ != 0) {
        memmove(buf_, buf_ + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < n) {
        // Asks for all the free room instead of just n, so one read can serve many small records.
        const size_t got = in_.read_some(buf_ + end_, sizeof buf_ - end_);
        if (got == 0)
            return false;
        end_ += got;
    }
    return true;
}

bool btsnoop_reader::next(btsnoop_record &r)
{
    constexpr size_t header = 24;
    // Asking for one byte first tells a clean end (nothing left) from a header cut short (1 to 23
    // bytes left).
    if (!fill(1))
        return false;
    if (!fill(header))
        throw capture_error("record header cut short (" + std::to_string(end_ - pos_) + " of 24 bytes)");
    const uint8_t *h        = buf_ + pos_;
    const uint32_t original = be32(h);
    const uint32_t included = be32(h + 4);
    if (included > original)
        throw capture_error("record length " + std::to_string(included) + " past its original length " +
                            std::to_string(original));
    // Both length checks come before the fill that depends on them, so a corrupt length never asks
    // for more than the buffer holds.
    if (included > max_record)
        throw capture_error("record length " + std::to_string(included) + " past the bound of " +
                            std::to_string(max_record));
    r.flags              = be32(h + 8);
    const uint64_t stamp = static_cast<uint64_t>(be32(h + 16)) << 32 | be32(h + 20);
    r.time_us = static_cast<int64_t>(stamp - static_cast<uint64_t>(epoch_offset_us)); // wraps, never overflows
    // This fill may move the bytes, after which h no longer points at this header. The header
    // fields are therefore read before it, and the data pointer is worked out from pos_ after it.
    if (!fill(header + included))
        throw capture_error("record cut short (" + std::to_string(end_ - pos_ - header) + " of " +
                            std::to_string(included) + " bytes)");
    r.data = buf_ + pos_ + header;
    r.len  = included;
    pos_ += header + included;
    return true;
}

namespace {

std::optional<link_type> link_from_btsnoop(uint32_t datalink)
{
    switch (datalink) {
    case 1001: return link_type::hci_unencapsulated;
    case 1002: return link_type::hci_h4;
    case 2001: return link_type::monitor_opcode;
    default: return std::nullopt;
    }
}

} // namespace

void read_btsnoop(byte_stream &in, packet_extractor &x, uint64_t &packets)
{
    btsnoop_reader                 reader(in);
    const std::optional<link_type> link = link_from_btsnoop(reader.datalink());
    if (!link)
        throw capture_error("btsnoop datalink " + std::to_string(reader.datalink()) +
                            " holds no HCI packets this tool reads (1001, 1002 and 2001 do)");
    btsnoop_record r;
    for (;;) {
        bool more;
        try {
            more = reader.next(r);
        } catch (const capture_error &e) {
            // The count rises only after a record was read, so the broken one is packets + 1.
            // Errors thrown by the extractor lie outside this try and pass on without the prefix.
            throw capture_error("packet " + std::to_string(packets + 1) + ": " + e.what());
        }
        if (!more)
            return;
        ++packets;
        x.packet(*link, r.flags, r.data, r.len, r.time_us, packets);
    }
}

} // namespace capture
