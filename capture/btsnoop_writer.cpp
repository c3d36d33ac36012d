// SPDX-License-Identifier: MIT
#include "btsnoop_writer.h"

#include <algorithm>

#include "btsnoop.h"

namespace capture {

namespace {

// btsnoop counts microseconds from 0000-01-01.
constexpr int64_t btsnoop_epoch_delta_us = 0x00DCDDB30F2F8000LL;

// Most significant byte first: 1001 is 0x3E9 and goes out as 00 00 03 E9.
void be32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFFu);
}

} // namespace

std::string btsnoop_file_header(uint32_t datalink)
{
    // The length is given explicitly because the magic ends in a zero byte, which a plain C string
    // conversion would drop. 8 + 4 + 4 makes the 16 bytes.
    std::string out(reinterpret_cast<const char *>(btsnoop_magic), sizeof btsnoop_magic);
    be32(out, 1); // version
    be32(out, datalink);
    return out;
}

std::string btsnoop_packet(int64_t time_us, uint32_t flags, const std::vector<uint8_t> &packet)
{
    std::string out;
    const auto  len = static_cast<uint32_t>(packet.size());
    // The packet is written whole, so both lengths are equal; a reader refuses an included length
    // above the original one.
    be32(out, len); // original length
    be32(out, len); // included length
    be32(out, flags);
    be32(out, 0); // cumulative drops
    // The reverse of the reader's subtraction: time 0 is written as 00DCDDB3 and then 0F2F8000.
    const uint64_t t = static_cast<uint64_t>(time_us + btsnoop_epoch_delta_us);
    be32(out, static_cast<uint32_t>(t >> 32));
    be32(out, static_cast<uint32_t>(t & 0xFFFFFFFFu));
    out.append(packet.begin(), packet.end());
    return out;
}

std::vector<uint8_t> le_advertising_report(uint8_t event_type, uint8_t address_type, const uint8_t device[6],
                                           const std::vector<uint8_t> &ad, int8_t rssi)
{
    std::vector<uint8_t> body = {0x02, 0x01, event_type, address_type}; // subevent, one report
    for (int i = 5; i >= 0; --i)
        body.push_back(device[i]);
    // This length covers the advertising data alone, the one in event[1] the whole body. With 31
    // data bytes the body is 12 + 31 = 43 and the event 45. Data may have at most 243 bytes for
    // the body to fit a one-byte length.
    body.push_back(static_cast<uint8_t>(ad.size()));
    body.insert(body.end(), ad.begin(), ad.end());
    body.push_back(static_cast<uint8_t>(rssi));
    std::vector<uint8_t> event(2 + body.size());
    event[0] = 0x3E; // LE Meta event
    event[1] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), event.begin() + 2);
    return event;
}

} // namespace capture
