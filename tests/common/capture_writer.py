# SPDX-License-Identifier: MIT
"""Capture files written from first principles, for the capture tests and
the benchmark: btsnoop (datalinks 1001, 1002, 2001) and pcap (link types
187, 201, 251, 254, 256, 272) with Python's struct, pcapng by converting a
pcap with Debian's editcap. Packets are built here too: HCI LE (extended)
advertising reports and link-layer advertising PDUs around raw AD bytes.

Addresses are given as "AA:BB:CC:DD:EE:FF" and sent least significant byte
first, as HCI and the link layer do. Times are microseconds since 1970. The
encrypted manufacturer data inside them comes from advertisement.py.
"""
import struct
import subprocess

BTSNOOP_EPOCH_DELTA_US = 0x00DCDDB30F2F8000  # 0000-01-01 to 1970-01-01
ADV_ACCESS_ADDRESS = 0x8E89BED6


def wire_address(text):
    return bytes(int(x, 16) for x in reversed(text.split(":")))


# --- advertising data -------------------------------------------------------

def ad_structure(ad_type, value):
    return bytes([len(value) + 1, ad_type]) + value


def manufacturer(company, data):
    return ad_structure(0xFF, struct.pack("<H", company) + data)


def flags():
    return ad_structure(0x01, b"\x06")


# --- HCI events (from the event code on, no H4 byte) -------------------------

def le_advertising_report(reports):
    """reports: (event_type, address_type, address, ad, rssi) per report."""
    body = bytes([0x02, len(reports)])
    for ev, atype, addr, ad, rssi in reports:
        body += bytes([ev, atype]) + wire_address(addr) + bytes([len(ad)]) + ad + struct.pack("<b", rssi)
    return bytes([0x3E, len(body)]) + body


def le_extended_report(reports):
    """reports: (event_type (data status in bits 5-6), address_type, address,
    sid, rssi, data) per report."""
    body = bytes([0x0D, len(reports)])
    for ev, atype, addr, sid, rssi, data in reports:
        body += struct.pack("<HB", ev, atype) + wire_address(addr)
        body += bytes([0x01, 0x00, sid, 0x7F]) + struct.pack("<b", rssi) + struct.pack("<H", 0)
        body += bytes([0x00]) + bytes(6) + bytes([len(data)]) + data
    return bytes([0x3E, len(body)]) + body


def hci_command_complete():
    return bytes([0x0E, 0x04, 0x01, 0x0C, 0x20, 0x00])  # LE Set Scan Enable, success


# --- link layer --------------------------------------------------------------

def ll_advertising(pdu_type, address, ad, random=True):
    """An advertising-channel packet: access address, header, AdvA, data, CRC."""
    header = pdu_type | (0x40 if random else 0)
    payload = wire_address(address) + ad
    return struct.pack("<I", ADV_ACCESS_ADDRESS) + bytes([header, len(payload)]) + payload + b"\x00\x00\x00"


def ll_aux_adv_ind(address, ad, random=True):
    ext = bytes([0x01]) + wire_address(address)  # flags: AdvA only
    payload = bytes([len(ext)]) + ext + ad  # AdvMode 0
    header = 0x07 | (0x40 if random else 0)
    return struct.pack("<I", ADV_ACCESS_ADDRESS) + bytes([header, len(payload)]) + payload + b"\x00\x00\x00"


def radio_header_256(ll, rssi, channel=37):
    flags = 0x0001 | 0x0002 | 0x0010 | 0x0400 | 0x0800  # dewhitened, signal valid, AA valid, CRC checked+valid
    return bytes([channel]) + struct.pack("<bbB", rssi, -100, 0) + struct.pack("<IH", ADV_ACCESS_ADDRESS, flags) + ll


def nordic_272(ll, rssi, version=3, packet_id=None, counter=1):
    """The Nordic sniffer's header in front of a link-layer packet."""
    if packet_id is None:
        packet_id = 2 if version < 3 else 5
    event = bytes([10, 0x01, 37, -rssi & 0xFF]) + struct.pack("<HI", 0, 1000)
    if version < 2:
        head = bytes([0x00, 6, len(event) + len(ll), version])
    else:
        head = bytes([0x00]) + struct.pack("<H", len(event) + len(ll)) + bytes([version])
    return head + struct.pack("<H", counter) + bytes([packet_id]) + event + ll


# --- containers --------------------------------------------------------------

def h4_event(event):
    return b"\x04" + event


def pcap_bytes(linktype, packets, nanoseconds=False):
    """packets: (time_us, bytes); nanoseconds: the magic of nanosecond
    stamps, each stamp then 999 ns past its microsecond."""
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    out = [struct.pack("<IHHiIII", magic, 2, 4, 0, 0, 262144, linktype)]
    for t, p in packets:
        frac = (t % 1000000) * 1000 + 999 if nanoseconds else t % 1000000
        out.append(struct.pack("<IIII", t // 1000000, frac, len(p), len(p)) + p)
    return b"".join(out)


def btsnoop_bytes(datalink, records):
    """records: (time_us, flags, bytes)."""
    out = [b"btsnoop\0" + struct.pack(">II", 1, datalink)]
    for t, fl, p in records:
        out.append(struct.pack(">IIIIq", len(p), len(p), fl, 0, t + BTSNOOP_EPOCH_DELTA_US) + p)
    return b"".join(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def pcap_to_pcapng(pcap_path, pcapng_path):
    """Debian's editcap (wireshark-common) writes the pcapng."""
    subprocess.run(["editcap", "-F", "pcapng", pcap_path, pcapng_path], check=True, capture_output=True)


# How each HCI event travels in each container of the tests.
def hci_container(kind, events):
    """kind: pcap-187, pcap-201, pcap-254, btsnoop-1001, btsnoop-1002,
    btsnoop-2001; events: (time_us, event). Returns (bytes, linktype)."""
    if kind == "pcap-187":
        return pcap_bytes(187, [(t, h4_event(e)) for t, e in events])
    if kind == "pcap-201":
        return pcap_bytes(201, [(t, struct.pack(">I", 1) + h4_event(e)) for t, e in events])
    if kind == "pcap-254":
        return pcap_bytes(254, [(t, struct.pack(">HH", 0, 3) + e) for t, e in events])
    if kind == "btsnoop-1001":
        return btsnoop_bytes(1001, [(t, 3, e) for t, e in events])
    if kind == "btsnoop-1002":
        return btsnoop_bytes(1002, [(t, 1, h4_event(e)) for t, e in events])
    if kind == "btsnoop-2001":
        return btsnoop_bytes(2001, [(t, 3, e) for t, e in events])
    raise ValueError(kind)
