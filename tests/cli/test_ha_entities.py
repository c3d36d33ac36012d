#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Home Assistant entities as Home Assistant reads them: names, and the
state enum's template rendered by Jinja2 (python3-jinja2, the engine Home
Assistant renders value_template with) against the state each device
published to a real mosquitto broker of the test's own.

Usage: test_ha_entities.py TOOL [TestClass ...]
"""
import json
import os
import re
import tempfile
import unittest

import broker
import cli_support
from cli_support import KEY

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "common", "reference_vectors.json"), encoding="utf-8") as f:
    ADS = {v["name"]: v["advertisement"] for v in json.load(f)["vectors"]}

# Reference advertisement, its address, the state's name in --json (the
# same word every output uses) and the word Home Assistant shows.
STATES = [
    ("solar", "AA:BB:CC:00:01:01", "bulk", "bulk"),
    ("inverter", "AA:BB:CC:00:01:03", "inverting", "inverting"),
    ("dcdc", "AA:BB:CC:00:01:04", "float", "float"),
    ("accharger", "AA:BB:CC:00:01:08", "absorption", "absorption"),
    ("combihx", "AA:BB:CC:00:01:0B", None, "other"),  # state 14: no name, so published only when asked
]
# Every word a user should find among the options, whatever else is there.
WORDS = {"off", "low power", "fault", "bulk", "absorption", "float", "storage", "equalize", "inverting",
         "power supply", "external control", "other"}
# Entity names as a dashboard shows them.
TITLES = {
    ("solar", "battery_voltage_v"): "Battery voltage",
    ("solar", "pv_power_w"): "PV power",
    ("solar", "state_name"): "State",
    ("batmon", "soc_percent"): "SOC",
    ("accharger", "voltage1_v"): "Voltage 1",
    ("accharger", "current1_a"): "Current 1",
    ("accharger", "ac_current_a"): "AC current",
}
BATMON = ("batmon", "AA:BB:CC:00:01:02")
GW = "test-gw"  # named: the default, the host name, differs by machine


def node(addr):
    return addr.replace(":", "").lower()


class Entities(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.b = broker.Broker(self.dir.name)
        self.b.start()
        self.addCleanup(self.b.__exit__)
        devices = [(name, addr) for name, addr, _, _ in STATES] + [BATMON]
        stream = "".join(f"{addr} {ADS[name]}\n" for name, addr in devices)
        with broker.Subscriber(self.b.port) as sub:
            rc, out, err = cli_support.run(["decode", "--gateway-id", GW, "--key", KEY, "--mqtt-implausible", "--mqtt",
                                            f"mqtt://127.0.0.1:{self.b.port}"],
                                           stdin=stream)
            self.assertEqual(rc, 0, err)
            msgs = sub.wait_for(lambda m: any(t == f"ostrelble/gateway/{GW}/status" and p == "offline" for t, p, _ in m),
                                "the clean offline")
        self.configs = {t: json.loads(p) for t, p, _ in msgs if t.endswith("/config")}
        self.states = {t.split("/")[1]: p for t, p, _ in msgs if t.endswith("/state")}
        _, out, _ = cli_support.run(["decode", "--key", KEY, "--json"], stdin=stream)
        self.json = [json.loads(line) for line in out.splitlines()]
        self.addresses = dict(devices)

    def test_the_state_word_is_the_one_json_gives(self):
        for name, _, in_json, word in STATES:
            if in_json is not None:
                self.assertEqual(in_json, word, name)

    def config(self, name, field):
        addr = self.addresses[name]
        return self.configs[f"homeassistant/sensor/ostrelble_{node(addr)}/{field}/config"]

    def test_enum_state_is_one_of_its_options(self):
        import jinja2.sandbox

        env = jinja2.sandbox.ImmutableSandboxedEnvironment()
        for (name, addr, library_name, word), as_json in zip(STATES, self.json):
            with self.subTest(device=name):
                cfg = self.config(name, "state_name")
                self.assertEqual(cfg["device_class"], "enum")
                self.assertLessEqual(WORDS, set(cfg["options"]))
                self.assertEqual(len(cfg["options"]), len(set(cfg["options"])))
                payload = self.states[addr]
                # The state message stays the --json object.
                self.assertEqual(json.loads(payload), as_json)
                self.assertEqual(as_json["state_name"], library_name)
                shown = env.from_string(cfg["value_template"]).render(value_json=json.loads(payload))
                self.assertEqual(shown, word)
                self.assertIn(shown, cfg["options"])

    def test_names_are_titles(self):
        for (name, field), title in TITLES.items():
            self.assertEqual(self.config(name, field)["name"], title, field)
        for topic, cfg in self.configs.items():
            with self.subTest(topic=topic):
                self.assertNotIn("_", cfg["name"])
                self.assertIsNone(re.search(r"[a-z][0-9]", cfg["name"]), "a number glued to its word")
                self.assertTrue(cfg["name"][0].isupper(), cfg["name"])


if __name__ == "__main__":
    broker.require(broker.MOSQUITTO, "mosquitto_pub", modules=("paho.mqtt.client", "jinja2"))
    cli_support.main(__doc__)
