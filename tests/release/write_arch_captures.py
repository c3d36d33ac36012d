#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Capture files for comparing the tool across architectures:

    write_arch_captures.py DIR

writes DIR/keys, DIR/hci.btsnoop (HCI advertising reports, legacy and
extended) and DIR/ll.pcap (link-layer PDUs with the radio's RSSI, link type
256). They hold the self-check's reference advertisements and, for each of
their kinds, plaintexts of random bytes under the same key, so every field of
every record type meets values of all sizes: sentinels, signs, rounding.
Foreign advertisers and a device without a key are mixed in. The same seed
gives the same files, so two machines decode the same bytes.
"""
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import capture_writer as cw  # noqa: E402
from advertisement import advertisement  # noqa: E402

T0 = 1797923400123456  # 2026-12-22T07:10:00.123456Z
OURS = "C1:00:00:00:00:01"
NO_KEY = "C1:00:00:00:00:09"
PER_KIND = 40


def main() -> int:
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(HERE, "..", "common", "reference_vectors.json"), encoding="utf-8") as f:
        ref = json.load(f)
    key = bytes.fromhex(ref["key"])
    rng = random.Random(20261226)
    mfrs = []
    for v in ref["vectors"]:
        mfrs.append(bytes.fromhex(v["advertisement"]))
        size = len(bytes.fromhex(v["plaintext"]))
        # A kind the library does not decode: its one reference, for the error path.
        for _ in range(PER_KIND if v["name"] != "kq" else 0):
            plain = bytes(rng.randrange(256) for _ in range(size))
            mfrs.append(advertisement(key, plain, record_type=v["record_type"], nonce=rng.randrange(1 << 16),
                                      model_id=v["model_id"]))
    foreign = cw.flags() + cw.manufacturer(0x004C, bytes.fromhex("0215aabbccdd"))

    events, packets = [], []
    for i, mfr in enumerate(mfrs):
        ad = cw.flags() + cw.manufacturer(0x02E1, mfr[2:])
        t = T0 + i * 100003
        rssi = -30 - i % 60
        if i % 3 == 0:
            events.append((t, cw.le_extended_report([(0x0010 | 0x03, 0, OURS, 1, rssi, ad)])))
        else:
            events.append((t, cw.le_advertising_report([(0x03, 1, OURS, ad, rssi), (0x00, 0, "00:11:22:33:44:55", foreign, -80)])))
        if i % 7 == 0:
            events.append((t + 5, cw.le_advertising_report([(0x00, 1, NO_KEY, ad, -70)])))
        packets.append((t, cw.radio_header_256(cw.ll_advertising(0x02, OURS, ad), rssi, 37 + i % 3)))

    cw.write(os.path.join(out, "hci.btsnoop"), cw.btsnoop_bytes(1002, [(t, 1, cw.h4_event(e)) for t, e in events]))
    cw.write(os.path.join(out, "ll.pcap"), cw.pcap_bytes(256, packets))
    with open(os.path.join(out, "keys"), "w", encoding="utf-8") as f:
        f.write(f"{OURS} {ref['key']} shed\n")
    os.chmod(os.path.join(out, "keys"), 0o600)
    print(f"{len(mfrs)} advertisements of ours in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
