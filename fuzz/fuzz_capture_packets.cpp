// SPDX-License-Identifier: MIT
// Fuzzes the way from captured packets to advertisements: the HCI event
// parser with its extended-report reassembly, the link-layer PDU parser and
// the radio headers, and the manufacturer-data walk behind them.
//
// Input: one byte choosing the link type, four bytes of btsnoop flags, then
// packets, each as a length byte and that many bytes, so one input holds a
// chain of extended report fragments. Every packet lies in a heap block of
// exactly its size, so a read past it is an ASan report; the handler checks
// what comes out.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "capture_handler.h"
#include "fuzz_input.h"
#include "packet_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 5)
        return 0;
    static const capture::link_type links[] = {
        capture::link_type::hci_h4,          capture::link_type::hci_h4_with_phdr,   capture::link_type::linux_monitor,
        capture::link_type::monitor_opcode,  capture::link_type::hci_unencapsulated, capture::link_type::le_ll,
        capture::link_type::le_ll_with_phdr, capture::link_type::nordic_ble,
    };
    fuzz_input               cut(input, size);
    const capture::link_type link = links[cut.byte() % (sizeof links / sizeof links[0])];
    uint32_t                 meta = 0;
    for (int i = 0; i < 4; ++i)
        meta |= static_cast<uint32_t>(cut.byte()) << (8 * i);
    checking_handler          h;
    capture::packet_extractor x(h);
    x.begin_file();
    uint64_t       packets = 0;
    const uint8_t *piece   = nullptr;
    size_t         n       = 0;
    while (cut.piece(piece, n)) {
        uint8_t *p = static_cast<uint8_t *>(malloc(n == 0 ? 1 : n));
        if (n != 0)
            memcpy(p, piece, n);
        ++packets;
        x.packet(link, meta, p, n, static_cast<int64_t>(packets) * 1000, packets);
        free(p);
    }
    x.end_file();
    return 0;
}
