#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--mqtt against a real mosquitto broker of the test's own, checked by an
independent subscriber (python3-paho-mqtt).

Usage: test_mqtt.py TOOL [TestClass ...]
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import broker
import cli_support
from cli_support import BATMON, DEV1, DEV2, KEY, SOLAR, json_lines, leaks
from test_cli import ReferenceValues

PASSWORD = "s3cret-Passw0rd-for-the-test"

# Home Assistant's classes for each reading, as the table gives them:
# (device_class, unit_of_measurement, state_class, entity_category).
CLASSES = {
    "battery_voltage_v": ("voltage", "V", "measurement", None),
    "battery_current_a": ("current", "A", "measurement", None),
    "pv_power_w": ("power", "W", "measurement", None),
    "yield_today_wh": ("energy", "Wh", "total_increasing", None),
    "load_current_a": ("current", "A", "measurement", None),
    "state_name": ("enum", None, None, None),
    "error": (None, None, None, "diagnostic"),
    "voltage_v": ("voltage", "V", "measurement", None),
    "current_a": ("current", "A", "measurement", None),
    "soc_percent": ("battery", "%", "measurement", None),
    "consumed_ah": (None, "Ah", "measurement", None),
    "remaining_minutes": ("duration", "min", "measurement", None),
    "temperature_c": ("temperature", "\u00b0C", "measurement", None),
    "alarm": (None, None, None, "diagnostic"),
}
# The entities each device gets (the battery monitor's aux voltage is n/a
# while its aux input measures temperature, so it has none).
ENTITIES = {
    DEV1: {"state_name", "error", "battery_voltage_v", "battery_current_a", "pv_power_w", "yield_today_wh",
           "load_current_a"},
    DEV2: {"voltage_v", "current_a", "soc_percent", "consumed_ah", "remaining_minutes", "temperature_c", "alarm"},
}
STREAM = f"{DEV1} {SOLAR}\n{DEV2} {BATMON}\n"
GW = "test-gw"  # every run here names its gateway; the default, the host name, differs by machine
STATUS = f"ostrelble/gateway/{GW}/status"
ID_RE = re.compile(r"^[a-zA-Z0-9_-]+$")


def state_topic(addr, prefix="ostrelble"):
    return f"{prefix}/{addr}/state"


def no_secret(test, messages):
    for topic, payload, _ in messages:
        test.assertEqual(leaks(topic + payload), [], f"key text on {topic}")
        test.assertNotIn(PASSWORD, topic + payload)


def decode(args, stdin="", env=None):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELBLE_")}
    full_env.update(env or {})
    if "--gateway-id" not in args:
        args = ["--gateway-id", GW] + args
    proc = subprocess.run([cli_support.TOOL, "decode"] + args, input=stdin.encode(), capture_output=True, env=full_env,
                          timeout=120)
    out, err = proc.stdout.decode(), proc.stderr.decode()
    assert not leaks(out + err), "key text in the tool's output"
    assert PASSWORD not in out + err, "the password in the tool's output"
    return proc.returncode, out, err


class BrokerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def broker(self, **kw):
        b = broker.Broker(self.dir.name, **kw)
        b.start()
        self.addCleanup(b.__exit__)
        return b

    def url(self, b, user=None, scheme="mqtt"):
        return f"{scheme}://{user + '@' if user else ''}127.0.0.1:{b.port}"

    def counts(self, err):
        """The summary's counts, which must add up."""
        m = re.search(r"mqtt: (\d+) readings: (\d+) published, (\d+) dropped from the full queue \(--mqtt-queue\), "
                      r"(\d+) not delivered", err)
        self.assertIsNotNone(m, err)
        readings, published, dropped, undelivered = map(int, m.groups())
        self.assertEqual(published + dropped + undelivered, readings, err)
        return readings, published, dropped, undelivered


class Discovery(BrokerTest):
    """Configs against the field table, states against the decoded values, retained flags."""

    def test_configs_states_and_retained_flags(self):
        b = self.broker()
        with broker.Subscriber(b.port) as sub:
            rc, out, err = decode(["--key", KEY, "--mqtt", self.url(b), "--stale", "300"], STREAM)
            self.assertEqual(rc, 0, err)
            self.assertEqual(out, "", "--mqtt alone prints nothing on standard output")
            msgs = sub.wait_for(lambda m: any(t == STATUS and p == "offline" for t, p, _ in m),
                                "the clean offline")
        no_secret(self, msgs)
        configs = {t: json.loads(p) for t, p, _ in msgs if t.endswith("/config")}
        self.check_entity_ids(configs)

        # States: the decoded values, the same object as --json.
        _, json_out, _ = decode(["--key", KEY, "--json"], STREAM)
        for (addr, line), expected in zip([(DEV1, 2), (DEV2, 3)], json_lines(json_out)):
            states = [json.loads(p) for t, p, _ in msgs if t == state_topic(addr)]
            self.assertEqual(states, [expected])
            for name, value in ReferenceValues.EXPECTED[line].items():
                if name not in ("type",):
                    self.assertEqual(states[0][name], value, name)

        # Configs: one per entity, grouped by device, classes from the table.
        seen_unique = set()
        for addr, fields in ENTITIES.items():
            node = addr.replace(":", "").lower()
            for name in fields:
                topic = f"homeassistant/sensor/ostrelble_{node}/{name}/config"
                self.assertIn(topic, configs)
                cfg = configs.pop(topic)
                with self.subTest(device=addr, field=name):
                    node_id, object_id = topic.split("/")[2:4]
                    self.assertRegex(node_id, ID_RE)
                    self.assertRegex(object_id, ID_RE)
                    device_class, unit, state_class, category = CLASSES[name]
                    self.assertEqual(cfg.get("device_class"), device_class)
                    self.assertEqual(cfg.get("unit_of_measurement"), unit)
                    self.assertEqual(cfg.get("state_class"), state_class)
                    self.assertEqual(cfg.get("entity_category"), category)
                    self.assertEqual(cfg["state_topic"], state_topic(addr))
                    if name != "state_name":  # the enum maps its code: test_ha_entities.py
                        self.assertEqual(cfg["value_template"], "{{ value_json.%s }}" % name)
                    self.assertEqual(cfg["expire_after"], 300)
                    # Available while readings come, from any gateway: no gateway's will.
                    self.assertNotIn("availability_topic", cfg)
                    self.assertNotIn(cfg["unique_id"], seen_unique)
                    seen_unique.add(cfg["unique_id"])
                    dev = cfg["device"]
                    self.assertEqual(dev["connections"], [["mac", addr.lower()]])
                    self.assertEqual(dev["identifiers"], [f"ostrelble_{node}"])
                    self.assertIn(addr, dev["name"])
                    self.assertIn("0x", dev["model"])
                    self.assertNotIn("via_device", dev)
                    if name == "state_name":
                        self.assertIn("bulk", cfg["options"])
                        self.assertIn("float", cfg["options"])
        # What is left is the gateway's own device: connected, its rate and its drops.
        self.assertEqual(sorted(configs), [f"homeassistant/binary_sensor/ostrelble_gateway_{GW}/status/config",
                                           f"homeassistant/sensor/ostrelble_gateway_{GW}/advertisements_per_s/config",
                                           f"homeassistant/sensor/ostrelble_gateway_{GW}/dropped/config"])
        for cfg in configs.values():
            self.assertEqual(cfg["device"]["identifiers"], [f"ostrelble_gateway_{GW}"])
            self.assertEqual(cfg.get("availability_topic", cfg["state_topic"]), STATUS)

        # A new subscriber gets the configs and the status, retained; never a state.
        kept = broker.retained(b.port)
        kept_topics = {t for t, _, _ in kept}
        self.assertIn(STATUS, kept_topics)
        self.assertEqual(len([t for t in kept_topics if t.endswith("/config")]), 14 + 3)
        self.assertFalse([t for t in kept_topics if t.endswith("/state")])
        self.assertEqual([p for t, p, _ in kept if t == STATUS], ["offline"])

    def check_entity_ids(self, configs):
        """Every config names its entity for Home Assistant before and after
        2025.10 (object_id, default_entity_id: the same ids installations
        have), has a name of its own, and says who published it."""
        version = subprocess.run([cli_support.TOOL, "--version"], capture_output=True, text=True).stdout.split()[1]
        for topic, cfg in configs.items():
            with self.subTest(topic=topic):
                domain, node, key = topic.split("/")[1:4]
                self.assertEqual(cfg["object_id"], f"{node}_{key}")
                self.assertEqual(cfg["default_entity_id"], f"{domain}.{node}_{key}")
                self.assertIsInstance(cfg["name"], str)
                self.assertTrue(cfg["name"].strip())
                self.assertEqual(cfg["origin"], {"name": "ostrelble", "sw_version": version,
                                                 "support_url": "https://ostrelble.invalid/"})
        # The entity ids of a release before this one, as Home Assistant made them from object_id.
        self.assertIn("sensor.ostrelble_aabbcc000001_battery_voltage_v",
                      {c["default_entity_id"] for c in configs.values()})
        self.assertIn(f"binary_sensor.ostrelble_gateway_{GW}_status",
                      {c["default_entity_id"] for c in configs.values()})

    def test_prefixes_and_no_discovery(self):
        b = self.broker()
        with broker.Subscriber(b.port) as sub:
            rc, _, err = decode(["--key", KEY, "--mqtt", self.url(b), "--mqtt-topic", "site/van",
                                 "--ha-prefix", "ha", "--mqtt-qos", "0"], STREAM)
            self.assertEqual(rc, 0, err)
            msgs = sub.wait_for(lambda m: any(t == f"site/van/gateway/{GW}/status" and p == "offline" for t, p, _ in m),
                                "the clean offline")
            self.assertTrue(any(t.startswith("ha/sensor/ostrelble_aabbcc000001/") for t, _, _ in msgs))
            self.assertEqual(len([m for m in msgs if m[0] == state_topic(DEV2, "site/van")]), 1)
        with broker.Subscriber(b.port) as sub:
            rc, _, err = decode(["--key", KEY, "--mqtt", self.url(b), "--mqtt-topic", "plain", "--no-discovery"],
                                STREAM)
            self.assertEqual(rc, 0, err)
            msgs = sub.wait_for(lambda m: any(t == f"plain/gateway/{GW}/status" and p == "offline" for t, p, _ in m),
                                "the clean offline")
            # Only the configs of the run before, retained.
            self.assertEqual([t for t, _, r in msgs if t.endswith("/config") and not r], [])
            self.assertEqual(len([m for m in msgs if m[0].endswith("/state")]), 2)


class Availability(BrokerTest):
    """online while running, the will when killed, configs again on Home Assistant's birth."""

    def test_will_and_birth(self):
        b = self.broker()
        with broker.Subscriber(b.port) as sub:
            tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b)])
            self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
            tool.send(STREAM)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/state")]) == 2, "both states")
            self.assertEqual([p for t, p, _ in broker.retained(b.port) if t == STATUS],
                             ["online"])
            configs_before = len([m for m in sub.snapshot() if m[0].endswith("/config")])
            self.assertEqual(configs_before, 14 + 3)

            # Home Assistant restarts: every config again, retained.
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(b.port), "-t", "homeassistant/status",
                            "-m", "online"], check=True, timeout=30)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/config")]) == 2 * configs_before,
                         "the configs a second time")
            # Anything else on that topic republishes nothing.
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(b.port), "-t", "homeassistant/status",
                            "-m", "offline"], check=True, timeout=30)

            tool.proc.send_signal(signal.SIGKILL)
            tool.kill()
            sub.wait_for(lambda m: m[-1][0] == STATUS and m[-1][1] == "offline", "the will")
            self.assertEqual(len([x for x in sub.snapshot() if x[0].endswith("/config")]), 2 * configs_before)
        self.assertEqual([p for t, p, _ in broker.retained(b.port) if t == STATUS], ["offline"])


class Reconnect(BrokerTest):
    """The broker stops mid-stream and comes back: queue, drop count, resume."""

    def test_broker_restart_mid_stream(self):
        b = self.broker(persistence=True)
        # A persistent session keeps what is published while this subscriber
        # is still reconnecting after the restart.
        sub = broker.Subscriber(b.port, topics=("ostrelble/+/state",), client_id="ostrelble-test-sub", clean=False)
        self.addCleanup(sub.close)
        tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b), "--mqtt-queue", "3",
                            "--no-discovery"])
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())

        def lines_seen():
            return [json.loads(p)["line"] for _, p, _ in sub.snapshot()]

        tool.send(f"{DEV1} {SOLAR}\n" * 2)
        sub.wait_for(lambda m: len(m) == 2, "the first two readings")
        b.stop()
        tool.wait_stderr("lost")
        # Lines 3-7, all read before the broker is back: the queue keeps the last 3.
        tool.send(f"{DEV1} {SOLAR}\n" * 5, wait_read=True)
        tool.wait_stderr("the queue of 3 readings is full")
        b.start()
        tool.wait_stderr("again")
        tool.send(f"{DEV2} {BATMON}\n")  # line 8
        wait_ok = lambda: sorted(lines_seen()) == [1, 2, 5, 6, 7, 8]
        broker.wait_until(wait_ok, lambda: f"lines 1, 2, 5-8 (got {lines_seen()}; the tool said {tool.stderr()!r};"
                                           f" the broker's log: {open(b.log.name, errors='replace').read()!r})")
        rc = tool.close()
        self.assertEqual(rc, 1, "dropped readings fail a one-shot run")
        err = tool.stderr()
        self.assertIn("8 readings: 6 published, 2 dropped from the full queue (--mqtt-queue), 0 not delivered", err)
        self.assertEqual(sorted(lines_seen()), [1, 2, 5, 6, 7, 8], "nothing twice")


class Authentication(BrokerTest):
    """Password from the environment or a file; a wrong one exits 2; never printed."""

    def test_password_sources_and_refusal(self):
        b = self.broker(users={"gw": PASSWORD})
        pwfile = cli_support.owner_only(os.path.join(self.dir.name, "mqtt-password"), PASSWORD + "\n")
        wrong = cli_support.owner_only(os.path.join(self.dir.name, "wrong"), "not-the-password\n")
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo, 0o600)
        empty = cli_support.owner_only(os.path.join(self.dir.name, "empty"))
        url = self.url(b, "gw")
        cases = [
            ("environment", ["--mqtt", url], {"OSTRELBLE_MQTT_PASSWORD": PASSWORD}, 0, None),
            ("file", ["--mqtt", url, "--mqtt-password-file", pwfile], {}, 0, None),
            ("wrong password", ["--mqtt", url, "--mqtt-password-file", wrong], {}, 2, "refused the connection"),
            ("no password", ["--mqtt", url], {}, 2, "refused the connection"),
            ("password in the URL", ["--mqtt", f"mqtt://gw:{PASSWORD}@127.0.0.1:{b.port}"], {}, 2,
             "no password in the URL"),
            ("missing file", ["--mqtt", url, "--mqtt-password-file", pwfile + ".none"], {}, 2, "mqtt-password"),
            # Read like key files: no hang on a FIFO nobody writes to, and nothing is no password.
            ("FIFO without a writer", ["--mqtt", url, "--mqtt-password-file", fifo], {}, 2, "holds no password"),
            ("empty file", ["--mqtt", url, "--mqtt-password-file", empty], {}, 2, "holds no password"),
            ("a directory", ["--mqtt", url, "--mqtt-password-file", self.dir.name], {}, 2, "a directory"),
        ]
        for name, args, env, status, message in cases:
            with self.subTest(name):
                rc, _, err = decode(["--key", KEY] + args, STREAM, env)
                self.assertEqual(rc, status, err)
                if message:
                    self.assertIn(message, err)
                if status == 2:
                    # Said once, and nothing before it: a refusal is the
                    # answer start() waits for, however busy the machine.
                    self.assertEqual(len(err.strip().splitlines()), 1, err)

    def test_refused_after_a_restart_counts_what_was_queued(self):
        # Connected, then the broker comes back with another password: the
        # run ends with the refusal, and the readings that waited for the
        # broker are counted as not delivered.
        b = self.broker(users={"gw": PASSWORD})
        tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b, "gw"),
                            "--mqtt-wait", "30", "--no-discovery"], env={"OSTRELBLE_MQTT_PASSWORD": PASSWORD})
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        with broker.Subscriber(b.port, topics=("ostrelble/+/state",), user="gw", password=PASSWORD) as sub:
            tool.send(f"{DEV1} {SOLAR}\n")
            sub.wait_for(lambda m: len(m) == 1, "the first state")
        b.stop()
        tool.send(f"{DEV1} {SOLAR}\n" * 3, wait_read=True)
        subprocess.run(["mosquitto_passwd", "-b", b.password_file, "gw", "another-password"], check=True,
                       capture_output=True)
        b.start()
        rc = tool.close()
        err = tool.stderr()
        self.assertEqual(rc, 2, err)
        self.assertIn("refused the connection", err)
        self.assertEqual(self.counts(err)[0], 4, err)


class Faults(BrokerTest):
    """A broker that is not there, bad URLs, TLS."""

    def test_unreachable_broker_and_bad_urls(self):
        port = broker.free_port()
        rc, _, err = decode(["--key", KEY, "--mqtt", f"mqtt://127.0.0.1:{port}", "--mqtt-wait", "1"], STREAM)
        self.assertEqual(rc, 1, err)
        self.assertIn(f"cannot reach 127.0.0.1:{port}", err)
        self.assertIn("2 not delivered", err)
        self.assertEqual(err.count("not delivered"), 1, err)  # said once, not again in the summary
        for url, message in [("http://127.0.0.1", "mqtt://"), ("mqtt://", "no host"),
                             ("mqtt://127.0.0.1:99999", "port"), ("mqtt://127.0.0.1/topic", "no path"),
                             ("mqtt://no-such-host.invalid", "cannot resolve")]:
            with self.subTest(url):
                rc, _, err = decode(["--key", KEY, "--mqtt", url], STREAM)
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)

    def test_nothing_is_published_with_a_wrong_key(self):
        b = self.broker()
        with broker.Subscriber(b.port) as sub:
            rc, _, err = decode(["--key", cli_support.KEY2, "--mqtt", self.url(b)], STREAM)
            self.assertEqual(rc, 1, err)
            self.assertEqual(err.count("key mismatch"), 2, err)
            msgs = sub.wait_for(lambda m: any(p == "offline" for t, p, _ in m if t == STATUS),
                                "the clean offline")
        self.assertEqual([t for t, _, _ in msgs if ("/sensor/" in t and "_gateway_" not in t) or t.endswith("/state")],
                         [])

    def test_a_reading_that_cannot_be_right_is_published_only_when_asked(self):
        # KEY_LATE_WRONG passes the key-check byte and decodes the solar
        # reference to noise: a state without a name.
        b = self.broker()
        for flags, published in (([], False), (["--mqtt-implausible"], True)):
            with self.subTest(flags=flags), broker.Subscriber(b.port) as sub:
                rc, _, err = decode(["--key", cli_support.KEY_LATE_WRONG, "--no-discovery", "--mqtt", self.url(b)]
                                    + flags, f"{DEV1} {SOLAR}\n")
                self.assertEqual(rc, 0, err)
                self.assertIn(f"the key for {DEV1} may be wrong", err)
                self.assertEqual("1 readings that cannot be right not published" in err, not published, err)
                msgs = sub.wait_for(lambda m: any(p == "offline" for t, p, _ in m if t == STATUS), "the clean offline")
                states = [json.loads(p) for t, p, _ in msgs if t == f"ostrelble/{DEV1}/state"]
                self.assertEqual([s["plausible"] for s in states], [False] if published else [])

    def test_tls_with_the_test_ca(self):
        certs = broker.Certificates(self.dir.name)
        b = self.broker(tls=certs)
        with broker.Subscriber(b.port, tls_ca=certs.ca) as sub:
            rc, _, err = decode(["--key", KEY, "--mqtt", self.url(b, scheme="mqtts"), "--mqtt-cafile", certs.ca],
                                STREAM)
            self.assertEqual(rc, 0, err)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/state")]) == 2, "both states over TLS")
        # The system's CAs do not know the test CA.
        rc, _, err = decode(["--key", KEY, "--mqtt", self.url(b, scheme="mqtts")], STREAM)
        self.assertEqual(rc, 2, err)
        self.assertIn("TLS", err)

    def test_tls_with_a_client_certificate(self):
        certs = broker.Certificates(self.dir.name)
        b = self.broker(tls=certs, client_certs=True)
        url = self.url(b, scheme="mqtts")
        with broker.Subscriber(b.port, tls_ca=certs.ca, tls_cert=(certs.client_cert, certs.client_key)) as sub:
            rc, _, err = decode(["--key", KEY, "--mqtt", url, "--mqtt-cafile", certs.ca,
                                 "--mqtt-cert", certs.client_cert, "--mqtt-key", certs.client_key], STREAM)
            self.assertEqual(rc, 0, err)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/state")]) == 2, "both states")
        # Under TLS 1.3 the broker's refusal comes after the handshake, as a closed
        # connection: to the tool that is a broker it cannot reach, so it retries
        # and the one-shot run ends undelivered.
        rc, _, err = decode(["--key", KEY, "--mqtt", url, "--mqtt-cafile", certs.ca, "--mqtt-wait", "1"], STREAM)
        self.assertEqual(rc, 1, err)
        self.assertIn("2 not delivered", err)
        for args, message in [(["--mqtt-cert", certs.client_cert], "go together"),
                              (["--mqtt-cert", certs.client_cert + ".none", "--mqtt-key", certs.client_key],
                               "TLS settings")]:
            rc, _, err = decode(["--key", KEY, "--mqtt", url, "--mqtt-cafile", certs.ca] + args, STREAM)
            self.assertEqual(rc, 2, err)
            self.assertIn(message, err)


class KeyReload(BrokerTest):
    """SIGHUP reads the config and its key file again: a new device appears, a
    removed one's retained configs are cleared, a broken file keeps the keys."""

    def test_added_removed_and_broken(self):
        b = self.broker()
        keys = os.path.join(self.dir.name, "keys")
        config = os.path.join(self.dir.name, "gateway.conf")

        def write(path, text):
            with open(path + ".new", "w") as f:
                f.write(text)
            os.chmod(path + ".new", 0o600)
            os.replace(path + ".new", path)

        write(keys, f"{DEV1} {KEY} Cabin charger\n")
        write(config, f"keys = {keys}\ngateway-id = {GW}\n")
        node1, node2 = (a.replace(":", "").lower() for a in (DEV1, DEV2))

        def device_configs(msgs, node):
            return {t: p for t, p, _ in msgs if t.startswith(f"homeassistant/sensor/ostrelble_{node}/")}

        with broker.Subscriber(b.port) as sub:
            tool = broker.Tool([cli_support.TOOL, "decode", "--config", config, "--mqtt", self.url(b)])
            self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
            tool.send(STREAM)
            sub.wait_for(lambda m: len(device_configs(m, node1)) == len(ENTITIES[DEV1]), "the first device")
            tool.wait_stderr(f"no key for {DEV2}")

            # The second device replaces the first, and gets a name.
            write(keys, f"{DEV2} {KEY} House bank\n")
            tool.proc.send_signal(signal.SIGHUP)
            tool.wait_stderr("SIGHUP: keys read again: 1 devices with a key of their own, 1 new, 1 removed")
            tool.send(STREAM)
            msgs = sub.wait_for(lambda m: len(device_configs(m, node2)) == len(ENTITIES[DEV2]), "the second device")
            cleared = {t for t, p, _ in msgs if p == ""}
            self.assertEqual(cleared, set(device_configs(msgs, node1)))
            self.assertEqual({json.loads(p)["device"]["name"] for p in device_configs(msgs, node2).values()},
                             {"House bank"})

            # A broken key file: said why, the keys in use stay.
            write(keys, "this is no key file\n")
            tool.proc.send_signal(signal.SIGHUP)
            tool.wait_stderr("SIGHUP: keys not read again, the ones in use stay")
            before = len([m for m in sub.snapshot() if m[0] == state_topic(DEV2)])
            tool.send(STREAM)
            sub.wait_for(lambda m: len([x for x in m if x[0] == state_topic(DEV2)]) == before + 1,
                         "a reading with the keys kept")
            self.assertEqual(tool.close(), 1)  # the first device's lines failed without a key
        err = tool.stderr()
        self.assertNotIn("this is no key file", err)
        self.assertEqual(leaks(err), [])
        self.assertIn("1 devices removed from the keys had their discovery configs cleared", err)

        # What a Home Assistant started now finds: the second device only.
        kept = {t for t, p, _ in broker.retained(b.port) if t.endswith("/config")}
        self.assertEqual(device_configs([(t, "", True) for t in kept], node1), {})
        self.assertEqual(len(device_configs([(t, "", True) for t in kept], node2)), len(ENTITIES[DEV2]))


class Gateways(BrokerTest):
    """Two gateways, one broker: the same configs from both, each its own status; one killed, the other goes on."""

    def test_two_gateways_one_killed(self):
        b = self.broker()
        with broker.Subscriber(b.port) as sub:
            tools = {}
            for gw in ("gw-a", "gw-b"):
                t = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", gw, "--key", KEY, "--mqtt", self.url(b),
                                 "--stale", "300"])
                self.addCleanup(lambda t=t: t.proc.poll() is None and t.kill())
                tools[gw] = t
                t.send(STREAM)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/state")]) == 4, "both gateways' states")
            configs = {}
            for topic, payload, _ in sub.snapshot():
                if topic.endswith("/config") and "_gateway_" not in topic:
                    configs.setdefault(topic, set()).add(payload)
            self.assertEqual(len(configs), 14)
            for topic, payloads in configs.items():
                self.assertEqual(len(payloads), 1, f"{topic} differs between the gateways")
            kept = {t: p for t, p, _ in broker.retained(b.port)}
            self.assertEqual((kept["ostrelble/gateway/gw-a/status"], kept["ostrelble/gateway/gw-b/status"]),
                             ("online", "online"))

            tools["gw-a"].kill()  # SIGKILL: only the broker's will says it is gone
            sub.wait_for(lambda m: ("ostrelble/gateway/gw-a/status", "offline", False) in m, "gw-a's will")
            before = len(sub.on(state_topic(DEV1)))
            tools["gw-b"].send(f"{DEV1} {SOLAR}\n")
            sub.wait_for(lambda m: len([x for x in m if x[0] == state_topic(DEV1)]) == before + 1,
                         "the device fed by gw-b alone")
            kept = {t: p for t, p, _ in broker.retained(b.port)}
            self.assertEqual((kept["ostrelble/gateway/gw-a/status"], kept["ostrelble/gateway/gw-b/status"]),
                             ("offline", "online"))
            self.assertEqual(tools["gw-b"].close(), 0, tools["gw-b"].stderr())

    def test_gateway_ids_that_are_not_topic_safe(self):
        for bad in ["a/b", "a+b", "#", "with space", "d.o.t", ""]:
            with self.subTest(bad):
                rc, _, err = decode(["--gateway-id", bad, "--key", KEY, "--mqtt", "mqtt://127.0.0.1:1"], STREAM)
                self.assertEqual(rc, 2, err)
                self.assertIn("--gateway-id", err)


class Limits(BrokerTest):
    """A broker that refuses large packets, one that freezes: counts add up, nothing stalls for long."""

    def test_max_packet_size(self):
        # A long prefix takes the states over 400 bytes, the configs are so
        # already: every one is refused by its size, and counted.
        b = self.broker(extra=["max_packet_size 400"])
        n = 3000
        prefix = "site/with/a/long/topic/prefix"
        with broker.Subscriber(b.port, topics=(f"{prefix}/+/state",)) as sub:
            rc, _, err = decode(["--key", KEY, "--mqtt", self.url(b), "--mqtt-wait", "2", "--mqtt-topic", prefix],
                                f"{DEV1} {SOLAR}\n" * n)
            self.assertEqual(rc, 1, err)
            self.assertEqual(self.counts(err), (n, len(sub.snapshot()), 0, n - len(sub.snapshot())))
        self.assertIn(f"{n} larger than the broker's maximum packet size", err)
        self.assertNotIn("Unknown error", err)
        self.assertLess(len(err.splitlines()), 10, err)  # said once, counted

    def test_frozen_broker(self):
        b = self.broker()
        with broker.Subscriber(b.port, topics=("ostrelble/+/state",)) as sub:
            tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b),
                                "--mqtt-wait", "2", "--mqtt-queue", "100", "--no-discovery"])
            self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
            tool.send(f"{DEV1} {SOLAR}\n")
            sub.wait_for(lambda m: len(m) == 1, "the first state")
            b.proc.send_signal(signal.SIGSTOP)
            self.addCleanup(lambda: b.proc.send_signal(signal.SIGCONT))
            # Decoding goes on: the tool reads everything while the broker is frozen.
            tool.send(f"{DEV1} {SOLAR}\n" * 5000, wait_read=True)
            rc = tool.close(timeout=30)
        self.assertEqual(rc, 1, tool.stderr())
        readings, published, dropped, undelivered = self.counts(tool.stderr())
        self.assertEqual(readings, 5001)
        self.assertGreater(dropped + undelivered, 0)

    def test_ctrl_c_with_a_frozen_broker(self):
        # Input still open, the broker frozen, --mqtt-wait far beyond the
        # time-out: only a caught Ctrl-C that cuts the waits ends the run
        # in time, and it still says what was not delivered.
        b = self.broker()
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), broker.Subscriber(b.port, topics=("ostrelble/+/state",)) as sub:
                tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt",
                                    self.url(b), "--mqtt-wait", "600", "--mqtt-queue", "100", "--no-discovery"])
                self.addCleanup(lambda t=tool: t.proc.poll() is None and t.kill())
                tool.send(f"{DEV1} {SOLAR}\n")
                sub.wait_for(lambda m: len(m) >= 1, "the first state")
                b.proc.send_signal(signal.SIGSTOP)
                tool.send(f"{DEV1} {SOLAR}\n" * 500, wait_read=True)
                tool.proc.send_signal(sig)
                rc = tool.proc.wait(timeout=60)
                b.proc.send_signal(signal.SIGCONT)
                tool.close()
                err = tool.stderr()
                self.assertEqual(rc, 1, err)
                self.assertIn("ostrelble: interrupted", err)
                # The run stops at the signal: lines read but not yet decoded
                # are no readings, and what became one is accounted for.
                readings, published, dropped, undelivered = self.counts(err)
                self.assertLessEqual(readings, 501, err)
                self.assertGreater(dropped + undelivered, 0, err)


    def test_ctrl_c_stops_reading_a_file(self):
        # A regular file never makes the input wait, so nothing but the
        # pipeline sees the caught signal: without that the run would read
        # (and drop) the whole file after Ctrl-C.
        b = self.broker()
        lines = 200000
        path = os.path.join(self.dir.name, "big.txt")
        with open(path, "w") as f:
            f.write(f"{DEV1} {SOLAR}\n" * lines)
        with broker.Subscriber(b.port, topics=("ostrelble/+/state",)) as sub:
            tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b),
                                "--mqtt-wait", "600", "--mqtt-queue", "100", "--no-discovery", "--file", path])
            self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
            sub.wait_for(lambda m: len(m) >= 1, "the first state")
            # Frozen, the broker holds the run in publish()'s wait for room.
            b.proc.send_signal(signal.SIGSTOP)
            self.addCleanup(lambda: b.proc.send_signal(signal.SIGCONT))
            tool.proc.send_signal(signal.SIGINT)
            rc = tool.proc.wait(timeout=60)
            b.proc.send_signal(signal.SIGCONT)
            tool.close()
        err = tool.stderr()
        self.assertIn("ostrelble: interrupted", err)
        self.assertNotEqual(rc, 0, err)
        readings, _, _, _ = self.counts(err)
        self.assertLess(readings, lines // 2, err)

    def test_a_signal_while_waiting_for_the_first_connection(self):
        # No broker at that port: the run waits for its first connection
        # (--mqtt-wait) when the signal comes. It ends with its summary and
        # 130; a second signal ends it at once, whatever it is waiting for.
        port = broker.free_port()
        for sig in (signal.SIGTERM, signal.SIGINT):
            for twice in (False, True):
                with self.subTest(signal=sig.name, twice=twice):
                    tool = broker.Tool([cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt",
                                        f"mqtt://127.0.0.1:{port}", "--mqtt-wait", "600"])
                    self.addCleanup(lambda t=tool: t.proc.poll() is None and t.kill())
                    broker.wait_until(lambda: "cannot reach" in tool.stderr(), "the first failed connection")
                    tool.proc.send_signal(sig)
                    if twice:
                        # Once the first is taken (two at once would be one).
                        broker.wait_until(lambda: "ostrelble: interrupted" in tool.stderr(), "the first signal taken")
                        tool.proc.send_signal(sig)
                    rc = tool.proc.wait(timeout=60)
                    tool.close()
                    err = tool.stderr()
                    if twice:
                        self.assertEqual(rc, -sig, err)
                        continue
                    self.assertEqual(rc, 130, err)
                    self.assertIn("ostrelble: interrupted", err)
                    self.assertIn("ostrelble: mqtt: 0 readings: 0 published", err)



class Wakeups(BrokerTest):
    """An idle connected gateway sleeps: strace counts its polls over a few seconds."""

    def test_idle_wakeups(self):
        broker.require("strace")
        b = self.broker()
        log = os.path.join(self.dir.name, "strace.txt")
        tool = broker.Tool(["strace", "-f", "-c", "-o", log, "-e", "trace=poll,ppoll,pselect6,select",
                            cli_support.TOOL, "decode", "--gateway-id", GW, "--key", KEY, "--mqtt", self.url(b),
                            "--mqtt-topic", "idle"],
                          # LeakSanitizer cannot run under ptrace; the other sanitizers can.
                          env={"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                                                        "detect_leaks=0"]))})
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        with broker.Subscriber(b.port, topics=("idle/#",)) as sub:
            tool.send(STREAM)
            sub.wait_for(lambda m: len([x for x in m if x[0].endswith("/state")]) == 2, "both states")
            start = time.monotonic()
            broker.wait_until(lambda: time.monotonic() - start >= 4, "four idle seconds", timeout=10)
            self.assertEqual(tool.close(), 0, tool.stderr())
        seconds = time.monotonic() - start
        calls = 0
        with open(log) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[-1] in ("poll", "ppoll", "pselect6", "select"):
                    calls += int(parts[3])
        # Connecting and ending take a few; idle, the worker ticks once a second.
        self.assertLess(calls / seconds, 5, f"{calls} polls in {seconds:.1f} s")


if __name__ == "__main__":
    broker.require(broker.MOSQUITTO, "mosquitto_pub", "mosquitto_passwd", "openssl", modules=("paho.mqtt.client",))
    cli_support.main(__doc__)
