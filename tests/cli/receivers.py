# SPDX-License-Identifier: MIT
"""Simulated receivers: what small boards and other gateways publish of the
advertisements they hear, undecoded, as JSON, made from the shared
advertisement builder (tests/common/advertisement.py, python3-cryptography).

A receiver reports {"id": ADDRESS, "rssi": dBm, "manufacturerdata": HEX,
...}; the topic names it: <site>/<receiver>/BTtoMQTT/<ADDRESS without colons>.
"""
import json
import os
import sys

import cli_support

sys.path.insert(0, os.path.join(cli_support.HERE, "..", "common"))
import advertisement  # noqa: E402

KEY = bytes.fromhex(cli_support.KEY)
PLAIN = cli_support.SOLAR_PLAINTEXT


def solar(nonce, plaintext=PLAIN, key=KEY):
    """A solar charger's manufacturer data (company id first) with this nonce."""
    return advertisement.advertisement(key, plaintext, nonce=nonce).hex()


def report(address, data_hex, rssi=None, **extra):
    """The JSON a receiver publishes, in the field names such firmwares use."""
    obj = {"id": address, "manufacturerdata": data_hex}
    if rssi is not None:
        obj["rssi"] = rssi
    obj.update(extra)
    return json.dumps(obj, separators=(",", ":"))


def topic(site, receiver, address):
    return f"{site}/{receiver}/BTtoMQTT/{address.replace(':', '')}"


# Payloads a receiver, or someone on the broker, may send that are no report.
HOSTILE = [
    ("invalid JSON", '{"id":"AA:BB:CC:00:00:01","manufacturerdata":'),
    ("JSON nested too deep", '{"a":' + "[" * 50 + "]" * 50 + "}"),
    ("JSON not UTF-8", b'{"id":"AA:BB:CC:00:00:01","name":"\xff\xfe"}'),
    ("receiver JSON with a bad field", '{"id":"not an address","manufacturerdata":"e102"}'),
    ("receiver JSON with a bad field", '{"id":"AA:BB:CC:00:00:01","manufacturerdata":"zz"}'),
    ("receiver JSON with a bad field", '{"id":"AA:BB:CC:00:00:01","manufacturerdata":"e102","rssi":"loud"}'),
    ("JSON without manufacturer data", '{"id":"AA:BB:CC:00:00:01","servicedata":"0000","rssi":-60}'),
    ("JSON without manufacturer data", '{"state":"online","uptime":1234}'),
]


class Publisher:
    """Publishes as receivers do, through python3-paho-mqtt."""

    def __init__(self, port, tls_ca=None, user=None, password=None):
        import paho.mqtt.client as mqtt

        self.client = mqtt.Client()
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        if user:
            self.client.username_pw_set(user, password)
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()

    def send(self, topic, payload, qos=1, retain=False):
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        return info

    def send_all(self, items, qos=1):
        """(topic, payload) pairs in order; returns once the broker has them all."""
        last = None
        for topic, payload in items:
            last = self.client.publish(topic, payload, qos=qos)
        if last is not None:
            last.wait_for_publish(timeout=60)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
