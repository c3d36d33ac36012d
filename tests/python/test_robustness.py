# SPDX-License-Identifier: MIT
"""Wrong argument types, every bytes-like input, empty and huge inputs, eight
threads at once, and a million calls in flat memory."""
from __future__ import annotations

import array
import dataclasses
import gc
import pickle
import random
import sys
import threading
import tracemalloc
from typing import Any

import pytest
from ostrelble_model import FAMILY_OF, KEY, KEY_HEX, ad_structures, random_case

import ostrelble

RNG = random.Random(21)
CASES = [random_case(RNG, t) for t in sorted(FAMILY_OF) for _ in range(8)]
SOLAR = CASES[0].adv

WRONG_TYPES: list[tuple[str, Any, tuple[Any, ...]]] = [
    ("decode", ostrelble.decode, (None, KEY)),
    ("decode", ostrelble.decode, (SOLAR.hex(), KEY)),  # hex text is not data
    ("decode", ostrelble.decode, (list(SOLAR), KEY)),
    ("decode", ostrelble.decode, (12, KEY)),
    ("decode", ostrelble.decode, (SOLAR, None)),
    ("decode", ostrelble.decode, (SOLAR, 3.5)),
    ("decode", ostrelble.decode, (SOLAR,)),
    ("decode", ostrelble.decode, (SOLAR, KEY, KEY)),
    ("decode", ostrelble.decode, (memoryview(SOLAR * 2)[::2], KEY)),  # not contiguous
    ("decode_manufacturer_data", ostrelble.decode_manufacturer_data, (None, KEY)),
    ("decode_manufacturer_data", ostrelble.decode_manufacturer_data, (SOLAR[2:], object())),
    ("find_manufacturer_data", ostrelble.find_manufacturer_data, ("0201",)),
    ("find_manufacturer_data", ostrelble.find_manufacturer_data, (None,)),
    ("is_product_advertisement", ostrelble.is_product_advertisement, (1,)),
    ("key_matches", ostrelble.key_matches, (SOLAR, 1)),
    ("parse_key", ostrelble.parse_key, (KEY,)),
]


@pytest.mark.parametrize("name,fn,args", WRONG_TYPES, ids=[f"{w[0]}-{i}" for i, w in enumerate(WRONG_TYPES)])
def test_wrong_argument_types_raise_type_error(name: str, fn: Any, args: tuple[Any, ...]) -> None:
    with pytest.raises(TypeError):
        fn(*args)


def test_every_bytes_like_input_decodes_alike() -> None:
    for case in CASES:
        want = ostrelble.decode(case.adv, KEY)
        padded = b"\0" * 3 + case.adv
        for data in [bytearray(case.adv), memoryview(case.adv), memoryview(padded)[3:],
                     memoryview(bytearray(case.adv)), array.array("B", case.adv)]:
            assert ostrelble.decode(data, KEY) == want
        assert ostrelble.decode_manufacturer_data(memoryview(case.adv)[2:], KEY) == want
        assert ostrelble.find_manufacturer_data(bytearray(ad_structures(case.adv, RNG))) == case.adv


def test_empty_and_huge_inputs() -> None:
    for fn in (ostrelble.decode, ostrelble.decode_manufacturer_data):
        with pytest.raises(ostrelble.Truncated):
            fn(b"", KEY)
    assert ostrelble.find_manufacturer_data(b"") is None
    assert not ostrelble.is_product_advertisement(b"") and not ostrelble.key_matches(b"", KEY)
    # Past the two blocks it decrypts, the decoder reads nothing: a huge tail
    # changes no result.
    tail = bytes(RNG.getrandbits(8) for _ in range(4096)) * 2048  # 8 MiB
    for case in CASES:
        huge = case.adv + tail
        want = ostrelble.decode(huge[:31], KEY)
        assert ostrelble.decode(huge, KEY) == want
        assert ostrelble.decode_manufacturer_data(huge[2:], KEY) == want
    # Scanned data of any size: found inside it, or None, never a crash.
    for size in (1, 2, 255, 256, 65536, len(tail)):
        found = ostrelble.find_manufacturer_data(tail[:size])
        assert found is None or found[:2] == b"\xe1\x02"


def test_random_bytes_give_a_reading_or_a_decode_error() -> None:
    rng = random.Random(99)
    header = SOLAR[:10]
    seen: set[type] = set()
    for _ in range(50000):
        n = rng.randrange(0, 40)
        data = bytes(rng.getrandbits(8) for _ in range(n))
        if rng.random() < 0.7:  # mostly past the header tests, into the payload decoders
            data = header[: rng.randrange(0, 11)] + data
            if len(data) > 6 and rng.random() < 0.5:
                data = data[:6] + bytes([rng.choice([1, 2, 3, 4, 6, 8, 11, 12])]) + data[7:]
        try:
            seen.add(type(ostrelble.decode(data, KEY)))
        except ostrelble.DecodeError as e:
            seen.add(type(e))
        ostrelble.find_manufacturer_data(data)
    assert {ostrelble.NotOurs, ostrelble.Truncated, ostrelble.NotProductAdvertisement, ostrelble.KeyMismatch,
            ostrelble.UnsupportedType} <= seen
    assert len(seen & {ostrelble.SolarCharger, ostrelble.BatteryMonitor, ostrelble.Inverter,
                       ostrelble.DcdcConverter, ostrelble.AcCharger}) == 5


def test_readings_are_frozen_hashable_and_free_of_key_text() -> None:
    reading = ostrelble.decode(SOLAR, KEY)
    with pytest.raises(dataclasses.FrozenInstanceError):
        reading.nonce = 1  # type: ignore[misc]
    assert hash(reading) == hash(ostrelble.decode(bytearray(SOLAR), KEY_HEX))
    assert pickle.loads(pickle.dumps(reading)) == reading
    assert KEY_HEX not in repr(reading) and KEY_HEX not in str(reading.to_dict())


def test_eight_threads_decode_at_once() -> None:
    expected = [ostrelble.decode(c.adv, KEY) for c in CASES]
    failures: list[str] = []
    start = threading.Barrier(8)

    def work(seed: int) -> None:
        rng = random.Random(seed)
        start.wait()
        for _ in range(5000):
            i = rng.randrange(len(CASES))
            key = KEY if rng.random() < 0.5 else KEY_HEX
            if ostrelble.decode(CASES[i].adv, key) != expected[i]:
                failures.append(f"case {i}")
            try:
                ostrelble.decode(CASES[i].adv[:9], KEY)
                failures.append("no Truncated")
            except ostrelble.Truncated:
                pass

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)
    assert not any(t.is_alive() for t in threads)
    assert failures == []


def mixed_calls(count: int) -> None:
    """Successful decodes of every family, errors, and the other entry points."""
    bad = SOLAR[:9] + bytes([KEY[0] ^ 1]) + SOLAR[10:]
    advs = [c.adv for c in CASES]
    n = len(advs)
    for i in range(count):
        kind = i & 7
        if kind < 5:
            ostrelble.decode(advs[i % n], KEY)
        elif kind == 5:
            try:
                ostrelble.decode(bad, KEY)
            except ostrelble.KeyMismatch:
                pass
        elif kind == 6:
            ostrelble.decode_manufacturer_data(advs[i % n][2:], KEY_HEX)
        else:
            ostrelble.find_manufacturer_data(advs[i % n])


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_a_million_calls_in_flat_memory() -> None:
    mixed_calls(20000)  # warm caches and free lists
    refs = sys.getrefcount(ostrelble.State.FLOAT), sys.getrefcount(KEY), sys.getrefcount(SOLAR)
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        mixed_calls(1_000_000)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 64 * 1024, f"{grown} bytes still allocated after a million calls"

    rss = rss_bytes()
    mixed_calls(1_000_000)
    gc.collect()
    assert rss_bytes() - rss < 4 * 1024 * 1024
    # No reference is taken and kept from an argument or a shared value.
    assert (sys.getrefcount(ostrelble.State.FLOAT), sys.getrefcount(KEY), sys.getrefcount(SOLAR)) == refs
