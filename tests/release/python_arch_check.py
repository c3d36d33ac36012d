#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The installed Python package, as each architecture must see it:

    python_arch_check.py reference_vectors.json

prints the README's example decoded, every reference advertisement and random
plaintexts of each kind decoded (or the error), and the same readings through
the Home Assistant and bleak helpers with those packages' real classes. The
CI runs it with the x86_64 wheel and with each ARM wheel and compares the
output byte for byte. Run from a folder without the sources, so only the
installed package is imported."""
import json
import os
import random
import sys

import ostrelble

EXAMPLE = bytes.fromhex("e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946")
KEY = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e"
ADDRESS = "C1:00:00:00:00:01"


def show(label, reading):
    if reading is None:
        print(label, "None")
        return
    print(label, type(reading).__name__, json.dumps(reading.to_dict(), sort_keys=True))


def main() -> int:
    example = ostrelble.decode(EXAMPLE, KEY)
    print("example", repr(example))
    show("example", example)

    # Each reference advertisement, and random ciphertext after its header
    # (random plaintext, as CTR goes): every field of every kind, on this CPU.
    with open(sys.argv[1], encoding="utf-8") as f:
        ref = json.load(f)
    rng = random.Random(20261226)
    for v in ref["vectors"]:
        adv = bytes.fromhex(v["advertisement"])
        cases = [adv] + [adv[:10] + bytes(rng.randrange(256) for _ in range(len(adv) - 10)) for _ in range(40)]
        for data in cases:
            try:
                show(v["name"], ostrelble.decode(data, ref["key"]))
            except ostrelble.DecodeError as e:
                print(v["name"], type(e).__name__)

    from bleak.backends.device import BLEDevice
    from bleak.backends.scanner import AdvertisementData
    from home_assistant_bluetooth import BluetoothServiceInfo

    data = {ostrelble.COMPANY_ID: EXAMPLE[2:]}
    info = BluetoothServiceInfo(name="Ostrel", address=ADDRESS, rssi=-60, manufacturer_data=data,
                                service_data={}, service_uuids=[], source="local")
    keys = ostrelble.Keys({ADDRESS: KEY})
    show("home assistant", ostrelble.from_service_info(info, keys))
    device = BLEDevice(ADDRESS, "Ostrel", None, -60)
    adv = AdvertisementData(local_name="Ostrel", manufacturer_data=data, service_data={}, service_uuids=[],
                            tx_power=None, rssi=-60, platform_data=())
    show("bleak", ostrelble.from_bleak(device, adv, keys))
    assert ostrelble.from_bleak(device, adv, keys) == example
    print("version", ostrelble.__version__, "installed", os.path.basename(os.path.dirname(ostrelble.__file__)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
