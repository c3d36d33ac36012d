#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--http: the routes and their answers, a real browser on the page, a real
Prometheus server scraping /metrics, and hostile clients.

Usage: test_http.py TOOL [TestClass ...]

The tool reads a pipe that stays open and serves on 127.0.0.1 (port 0: it
names the port it got). Chromium, chromedriver, selenium, prometheus and
promtool are Debian's; a group whose program is missing exits 77 (1 under
OSTRELBLE_TESTS_REQUIRE_ALL=1).
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import broker
import cli_support
from cli_support import BATMON, DEV1, DEV2, DEV3, KEY, KEY2, SOLAR, SOLAR2, UNNAMED, json_lines, leaks
from test_cli import ReferenceValues

TIMEOUT = broker.TIMEOUT
ARTEFACTS = os.getcwd()  # ctest runs each test in the build tree
NAMES = {DEV1: "Roof solar", DEV2: "House bank", DEV3: "Van solar"}
DEV9 = "AA:BB:CC:00:00:09"  # in no key file
# The self-check's reference values (references.txt lines 2 and 3).
SOLAR_EXPECTED = ReferenceValues.EXPECTED[2]
BATMON_EXPECTED = ReferenceValues.EXPECTED[3]


# A fleet of solar chargers at addresses of their own, fewer than
# --max-devices' default: one batch of their readings is far more text than
# an event stream may hold unread.
FLEET = [f"AA:BB:DD:00:{i >> 8:02X}:{i & 255:02X}" for i in range(800)]


def key_file(directory, fleet=()):
    return cli_support.owner_only(os.path.join(directory, "keys"),
                                  f"{DEV1} {KEY} {NAMES[DEV1]}\n{DEV2} {KEY} {NAMES[DEV2]}\n{DEV3} {KEY2} {NAMES[DEV3]}\n"
                                  + "".join(f"{a} {KEY}\n" for a in fleet))


# A sanitizer's allocator keeps what is freed for a while (ASan's quarantine
# alone is 256 MB): memory bounds mean something only without one.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))


def vm_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class Tool:
    """The tool decoding a pipe that stays open, serving --http on a free port."""

    def __init__(self, workdir, extra=(), stdout_json=False, fleet=()):
        self.args = [cli_support.TOOL, "decode", "--keys", key_file(workdir, fleet), "--http", "127.0.0.1:0"]
        self.args += list(extra) + (["--json"] if stdout_json else [])
        env = {k: v for k, v in os.environ.items() if k != "OSTRELBLE_KEY"}
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.err, self.lines = [], []
        self.port = None
        ready = threading.Event()

        def read_err():
            for raw in self.proc.stderr:
                line = raw.decode("utf-8", "replace")
                self.err.append(line)
                m = re.match(r"ostrelble: serving http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    self.port = int(m.group(1))
                    ready.set()
            ready.set()

        def read_out():
            for raw in self.proc.stdout:
                self.lines.append(raw)
        self.readers = [threading.Thread(target=read_err, daemon=True), threading.Thread(target=read_out, daemon=True)]
        for r in self.readers:
            r.start()
        if not ready.wait(TIMEOUT) or self.port is None:
            self.stop()
            raise AssertionError("the tool did not start serving:\n" + "".join(self.err))
        broker.wait_until(lambda: broker.port_accepts(self.port), "the port to accept")

    def feed(self, *lines):
        self.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        self.proc.stdin.flush()

    def get(self, path, method="GET", headers=None, timeout=TIMEOUT):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, headers=headers or {})
            r = c.getresponse()
            body = r.read()
            if leaks(body.decode("utf-8", "replace")):
                raise AssertionError(f"key text in the answer to {path}")
            return r.status, dict(r.getheaders()), body
        finally:
            c.close()

    def json(self, path):
        status, _, body = self.get(path)
        assert status == 200, (path, status, body)
        return json.loads(body)

    def history_points(self, address):
        """The device's history points so far; none while the page has not the device yet."""
        status, _, body = self.get("/api/history/" + address)
        return json.loads(body)["points"] if status == 200 else []

    def metric(self, name):
        # Polled every 20 ms: on a starved machine (two cores, a sanitizer)
        # the server may not yet have closed 32 of this address's earlier
        # connections and closes a new one at once, as documented. That is
        # no answer yet, and the poll goes on after a pause that lets the
        # server catch up (polling on at once would keep it behind).
        try:
            _, _, body = self.get("/metrics")
        except ConnectionError:
            time.sleep(0.5)
            return None
        m = re.search(r"^" + re.escape(name) + r" (\S+)$", body.decode(), re.M)
        return float(m.group(1)) if m else None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for r in self.readers:
            r.join(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        text = "".join(self.err)
        if leaks(text):
            raise AssertionError("key text on standard error")
        return self.proc.returncode


class HttpTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def tool(self, *extra, stdout_json=False, fleet=()):
        t = Tool(self.dir.name, extra, stdout_json, fleet)
        self.addCleanup(t.stop)
        return t

    def replayed(self, *extra):
        """A 30-minute capture of DEV1, a reading every 10 s, replayed with --http-linger."""
        cap = os.path.join(self.dir.name, "capture.btsnoop")
        cli_support.timed_capture(cap, [(DEV1, v, 10 * v) for v in range(180)])
        t = self.tool("--file", cap, "--http-linger", *extra)
        self.addCleanup(lambda: t.proc.poll() is None and t.proc.send_signal(signal.SIGTERM))
        return t


class Routes(HttpTestCase):
    def test_devices_are_the_json_objects_and_unknown_paths_404(self):
        t = self.tool()
        t.feed(f"{DEV1} {SOLAR}", f"{DEV2} {BATMON}", f"{DEV1} {UNNAMED}")
        broker.wait_until(lambda: len(t.json("/api/devices")) == 2, "two devices")
        # The oracle: --json's objects for the same lines, the latest per device.
        rc, out, _ = cli_support.run(["decode", "--keys", key_file(self.dir.name), "--json"],
                                     stdin=f"{DEV1} {SOLAR}\n{DEV2} {BATMON}\n{DEV1} {UNNAMED}\n")
        latest = {r["address"]: r for r in json_lines(out)}
        served = {r["address"]: r for r in t.json("/api/devices")}
        self.assertEqual(served, latest)
        self.assertEqual(t.json("/api/devices/" + DEV2.lower()), latest[DEV2])
        self.assertEqual(served[DEV1]["name"], NAMES[DEV1])
        history = t.json("/api/history/" + DEV1)
        self.assertEqual(history["address"], DEV1)
        self.assertIn("battery_voltage_v", history["fields"])
        self.assertEqual(len(history["points"]), 1, "two readings within one step are one point")
        for path in ("/api/devices/" + DEV3, "/api/devices/nonsense", "/api/history/" + DEV3, "/nope",
                     "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd", "/api/devices/..%2f..%2fetc%2fpasswd",
                     "/etc/passwd", "/index.html", "/metrics/", "//", "/api/devices/" + DEV1 + "/x"):
            with self.subTest(path=path):
                status, headers, body = t.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"root:", body)

    def test_a_replayed_capture_has_a_history_point_per_step_of_its_own_time(self):
        t = self.replayed()
        # Steps of 60 s from 07:10 to 07:39: 30 points, each the step's last reading.
        broker.wait_until(lambda: len(t.history_points(DEV1)) == 30, "a point per minute")
        points = t.json("/api/history/" + DEV1)["points"]
        t0_ms = cli_support.T0 // 1000
        self.assertEqual([p[0] for p in points], [t0_ms + (60 * i + 50) * 1000 for i in range(30)])
        self.assertEqual({p[1 + t.json("/api/history/" + DEV1)["fields"].index("battery_voltage_v")] for p in points},
                         {13.24})
        # Without an address: what it has.
        listed = t.json("/api/history")
        self.assertEqual([(h["address"], h["points"]) for h in listed], [(DEV1, 30)])
        self.assertIn("battery_voltage_v", listed[0]["fields"])
        self.assertEqual(t.json("/api/history/"), listed)

    def test_metrics_at_once_after_the_start_and_a_clean_end(self):
        # The server answers from its own thread the moment it listens: the
        # first /metrics must find the sink set up (ThreadSanitizer saw a
        # race there in about one start in three), and the run ends clean.
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                t = Tool(self.dir.name)
                try:
                    status, _, body = t.get("/metrics")
                    self.assertEqual(status, 200)
                    self.assertIn(b"ostrelble_http_streams_dropped_total 0", body)
                finally:
                    t.stop()
                self.assertEqual(t.proc.returncode, 0, "".join(t.err))

    def test_the_page_keeps_at_most_max_devices_the_latest_heard(self):
        fleet = FLEET[:10]
        t = self.tool("--max-devices", "4", fleet=fleet)
        t.feed(*(f"{a} {SOLAR}" for a in fleet))
        broker.wait_until(lambda: t.metric("ostrelble_http_devices_forgotten_total") == 6, "six devices forgotten")
        broker.wait_until(lambda: {d["address"] for d in t.json("/api/devices")} == set(fleet[-4:]),
                          "the page to hold the four heard last")
        status, _, _ = t.get("/api/history/" + fleet[0])
        self.assertEqual(status, 404, "a forgotten device's history goes with it")
        # Heard again, a forgotten device comes back in place of the longest unheard.
        t.feed(f"{fleet[0]} {SOLAR}")
        broker.wait_until(lambda: {d["address"] for d in t.json("/api/devices")} == {fleet[0]} | set(fleet[-3:]),
                          "the first device back, the oldest of the four gone")

    def test_every_answer_carries_the_security_headers_and_only_get_head_pass(self):
        t = self.tool()
        t.feed(f"{DEV1} {SOLAR}")
        broker.wait_until(lambda: t.json("/api/devices"), "a device")
        for path in ("/", "/api/devices", "/metrics", "/nope"):
            for method, status in (("GET", None), ("HEAD", None), ("POST", 405), ("PUT", 405), ("DELETE", 405),
                                   ("OPTIONS", 405), ("PATCH", 405)):
                with self.subTest(path=path, method=method):
                    got, headers, body = t.get(path, method)
                    self.assertEqual(got, status or (404 if path == "/nope" else 200))
                    self.assertEqual(headers.get("X-Content-Type-Options"), "nosniff")
                    self.assertIn("default-src 'none'", headers.get("Content-Security-Policy", ""))
                    if got == 405:
                        self.assertEqual(headers.get("Allow"), "GET, HEAD")
                    if method == "HEAD":
                        self.assertEqual(body, b"")
        _, headers, page = t.get("/")
        nonce = re.search(r"script-src 'nonce-([^']+)'", headers["Content-Security-Policy"]).group(1)
        self.assertIn(f'<script nonce="{nonce}">'.encode(), page)
        self.assertNotIn(b"http://", page.replace(b"http://www.w3.org/2000/svg", b""), "nothing from elsewhere")

    def test_basic_authentication_from_a_password_file(self):
        secret = "correct horse battery staple"
        path = cli_support.owner_only(os.path.join(self.dir.name, "http-password"), secret + "\n")
        t = self.tool("--http-password-file", path, "--http-user", "gateway")
        t.feed(f"{DEV1} {SOLAR}")
        import base64

        def auth(user, password):
            return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}
        cases = [("no credentials", {}, 401), ("wrong password", auth("gateway", "wrong"), 401),
                 ("wrong user", auth("admin", secret), 401), ("a prefix of it", auth("gateway", secret[:-1]), 401),
                 ("right", auth("gateway", secret), 200)]
        for what, headers, status in cases:
            for route in ("/", "/api/devices", "/metrics", "/events"):
                if route == "/events" and status == 200:
                    continue
                with self.subTest(what=what, route=route):
                    got, answer, body = t.get(route, headers=headers)
                    self.assertEqual(got, status)
                    self.assertNotIn(secret.encode(), body)
                    if status == 401:
                        self.assertIn("Basic", answer.get("WWW-Authenticate", ""))
        with open(f"/proc/{t.proc.pid}/cmdline", "rb") as f:
            self.assertNotIn(secret.encode(), f.read())

    def test_metrics_count_what_the_pipeline_saw(self):
        t = self.tool()
        kq = cli_support.KQ  # unsupported record type: a failure
        t.feed(f"{DEV1} {SOLAR}", f"{DEV2} {BATMON}", f"{DEV1} {kq}", f"{DEV2} {BATMON}")
        broker.wait_until(lambda: t.metric("ostrelble_advertisements_total") == 4, "four advertisements")
        self.assertEqual(t.metric("ostrelble_decoded_total"), 3)
        self.assertEqual(t.metric("ostrelble_failures_total"), 1)
        self.assertEqual(t.metric("ostrelble_http_streams_dropped_total"), 0)

    def test_metrics_count_what_merge_merged(self):
        t = self.tool("--merge", "30")
        copy = '{"id":"%s","manufacturerdata":"%s","rssi":%d,"receiver":"%s"}'
        t.feed(copy % (DEV1, SOLAR, -60, "a"), copy % (DEV1, SOLAR, -70, "b"), copy % (DEV1, SOLAR, -80, "c"))
        broker.wait_until(lambda: t.metric("ostrelble_advertisements_total") == 3, "three copies")
        self.assertEqual(t.metric("ostrelble_decoded_total"), 1)
        self.assertEqual(t.metric("ostrelble_merged_total"), 2)

    def test_linger_keeps_serving_after_the_input_ends_until_sigterm(self):
        t = self.tool()
        t.feed(f"{DEV1} {SOLAR}")
        t.proc.stdin.close()
        self.assertEqual(t.proc.wait(timeout=TIMEOUT), 0, "without --http-linger the run ends with its input")
        t = self.tool("--http-linger")
        t.feed(f"{DEV1} {SOLAR}")
        t.proc.stdin.close()
        time.sleep(1)
        self.assertIsNone(t.proc.poll())
        self.assertEqual(t.json("/api/devices/" + DEV1)["battery_voltage_v"], SOLAR_EXPECTED["battery_voltage_v"])
        t.proc.send_signal(signal.SIGTERM)
        self.assertEqual(t.proc.wait(timeout=TIMEOUT), 0)

    def test_bad_addresses_are_usage_errors(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            cases = [("port too big", "127.0.0.1:65536", "is not ADDRESS:PORT"),
                     ("no port", "127.0.0.1:", "is not ADDRESS:PORT"),
                     ("letters", "localhost:http", "is not ADDRESS:PORT"),
                     ("IPv6 without brackets", "::1:8080", "brackets"),
                     ("port in use", f"127.0.0.1:{port}", "cannot listen on 127.0.0.1:"),
                     ("unknown host", "no-such-host.invalid:8080", "no-such-host.invalid")]
            for what, at, message in cases:
                with self.subTest(what):
                    rc, out, err = cli_support.run(["decode", "--key", KEY, "--http", at, SOLAR])
                    self.assertEqual(rc, 2, err)
                    self.assertIn(message, err)


# ---------------------------------------------------------------- browser
class Browser(HttpTestCase):
    def setUp(self):
        super().setUp()
        broker.require("/usr/bin/chromium", "/usr/bin/chromedriver", modules=("selenium",))
        os.environ["TZ"] = "UTC"  # the page's times are local: the browser's here
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--window-size=420,1100",
                    # Two names for this machine's loopback, as a rebinding
                    # attacker's DNS would give (and no upgrade to https).
                    "--host-resolver-rules=MAP evil.example 127.0.0.1, MAP gateway.example 127.0.0.1",
                    "--disable-features=HttpsUpgrades",
                    "--user-data-dir=" + os.path.join(self.dir.name, "profile")):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(TIMEOUT)

    def cards(self):
        """What the page shows: address -> {title, type, rssi, age, stale, fields {name: text}}."""
        return self.driver.execute_script("""
            const out = {};
            for (const c of document.querySelectorAll('section.card')) {
              const f = {};
              for (const tr of c.querySelectorAll('tr[data-field]')) f[tr.dataset.field] = tr.querySelector('.value').textContent;
              out[c.dataset.address] = {title: c.querySelector('.name').textContent, type: c.querySelector('.type').textContent,
                rssi: c.querySelector('.rssi').textContent, age: c.querySelector('.age').textContent,
                stale: c.classList.contains('stale'), fields: f};
            }
            return out;""")

    def wait_page(self, condition, what, timeout=TIMEOUT):
        broker.wait_until(lambda: condition(self.cards()), what, timeout)

    def check_values(self, shown, expected, exact_text):
        for name, value in expected.items():
            # The header is the card's title; the aux input's mode is what its
            # two readings say, and the readable line leaves it out too.
            if name in ("type", "model_id", "nonce", "record_type", "record_type_name", "state", "error", "aux_mode"):
                continue
            with self.subTest(field=name):
                text = shown[name if not name.endswith("_name") else name]
                if name in ("alarm", "alarms"):  # flags in hex, as the readable line writes them
                    self.assertRegex(text, r"^0x[0-9A-F]+$")
                    self.assertEqual(int(text, 16), value)
                elif value is None:
                    self.assertEqual(text, "n/a")
                elif isinstance(value, str):
                    self.assertEqual(text, value)
                else:
                    self.assertEqual(float(text.split()[0]), value, text)
        for name, text in exact_text.items():
            with self.subTest(rounding=name):
                self.assertEqual(shown[name], text)

    def test_page_shows_the_reference_values_live_and_greys_out_a_stale_device(self):
        t = self.tool("--stale", "4", "--http-history-step", "1")
        t.feed(f"{DEV1} {SOLAR}", f"{DEV2} {BATMON}")
        broker.wait_until(lambda: len(t.json("/api/devices")) == 2, "two devices")
        self.driver.get(f"http://127.0.0.1:{t.port}/")
        self.wait_page(lambda c: len(c) == 2, "two cards")
        cards = self.cards()
        self.assertEqual((cards[DEV1]["title"], cards[DEV1]["type"]), (NAMES[DEV1], "solar charger"))
        self.assertEqual((cards[DEV2]["title"], cards[DEV2]["type"]), (NAMES[DEV2], "battery monitor"))
        self.assertEqual(cards[DEV1]["rssi"], "RSSI n/a", "a text line carries no RSSI")
        # The values equal the self-check's; the text keeps the tool's
        # rounding (the readable line's: 2 decimals for volts, 3 for the
        # battery monitor's amperes, 0 for watts).
        self.check_values(cards[DEV1]["fields"], SOLAR_EXPECTED,
                          {"battery_voltage_v": "13.24 V", "battery_current_a": "5.4 A", "pv_power_w": "340 W",
                           "yield_today_wh": "1200 Wh", "load_current_a": "n/a", "state_name": "bulk"})
        self.check_values(cards[DEV2]["fields"], BATMON_EXPECTED,
                          {"voltage_v": "12.80 V", "current_a": "-2.500 A", "soc_percent": "85.5 %",
                           "temperature_c": "25.00 \u00b0C", "aux_voltage_v": "n/a", "remaining_minutes": "600 min",
                           "alarm": "0x0005"})
        self.assertNotIn("aux_mode", cards[DEV2]["fields"])

        # A new reading shows without a reload, pushed as a reading event on
        # the stream the page holds open (not a reconnect's hello, nor a
        # poll); so does a new device. How soon is the machine's speed.
        marker = self.driver.execute_script(
            "window.not_reloaded = 1; window.stream = source; window.heard = 0;"
            "source.addEventListener('reading', () => window.heard++); return 1;")
        t.feed(f"{DEV1} {UNNAMED}", f"{DEV3} {SOLAR2}")
        self.wait_page(lambda c: c.get(DEV1, {}).get("fields", {}).get("state_name") == "14" and DEV3 in c,
                       "the new readings", timeout=TIMEOUT)
        self.assertEqual(self.driver.execute_script(
            "return [window.not_reloaded, window.stream === source, window.heard];"), [marker, True, 2])
        self.assertEqual(self.cards()[DEV3]["fields"]["battery_voltage_v"], "26.48 V")

        # DEV2 falls silent; past --stale its card greys out, the others do not.
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            t.feed(f"{DEV1} {SOLAR}", f"{DEV3} {SOLAR2}")
            time.sleep(0.5)
        self.wait_page(lambda c: c[DEV2]["stale"], "the silent device to grey out")
        cards = self.cards()
        self.assertFalse(cards[DEV1]["stale"] or cards[DEV3]["stale"])
        self.assertRegex(cards[DEV2]["age"], r"^\d+ s ago$")

        # A chart of the recent history, drawn by the page.
        self.driver.execute_script(
            "document.querySelector(`section[data-address='%s'] tr[data-field='battery_voltage_v'] td.label`).click()" % DEV1)
        broker.wait_until(lambda: self.driver.execute_script(
            "return document.querySelectorAll(`section[data-address='%s'] svg polyline`).length" % DEV1) == 1, "a chart")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "http_page.png"))
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    def test_a_replayed_capture_shows_its_own_time_and_only_what_the_device_sent(self):
        t = self.replayed()
        broker.wait_until(lambda: len(t.history_points(DEV1)) == 30, "the whole capture")
        self.driver.get(f"http://127.0.0.1:{t.port}/")
        self.wait_page(lambda c: DEV1 in c, "the card")
        # The last reading is stamped 07:39:50 on 2026-12-22: its age is
        # measured from then, not from when the page got it.
        age_h = (time.time() - (cli_support.T0 / 1e6 + 1790)) / 3600
        shown = self.cards()[DEV1]["age"]
        self.assertRegex(shown, r"^\d+ h ago$")
        self.assertLessEqual(abs(int(shown.split()[0]) - age_h), 1, shown)
        # A field the device never sent (this charger has no load output) is no chart.
        chartable = self.driver.execute_script(
            "return [...document.querySelectorAll(`section[data-address='%s'] tr.chartable`)].map(r => r.dataset.field)"
            % DEV1)
        self.assertEqual(sorted(chartable), ["battery_current_a", "battery_voltage_v", "pv_power_w", "yield_today_wh"])
        self.driver.execute_script(
            "document.querySelector(`section[data-address='%s'] tr[data-field='battery_voltage_v'] td.label`).click()" % DEV1)
        broker.wait_until(lambda: self.driver.execute_script(
            "return document.querySelectorAll(`section[data-address='%s'] svg polyline`).length" % DEV1) == 1, "a chart")
        labels = self.driver.execute_script(
            "const s = document.querySelector(`section[data-address='%s'] svg`);"
            "return ['t0', 't1', 'span'].map(c => s.querySelector('text.' + c).textContent)" % DEV1)
        # The first and the last point, each its step's last reading (TZ=UTC).
        self.assertEqual(labels, ["2026-12-22 07:10", "2026-12-22 07:39", "29 min"])
        self.assertEqual(len(self.driver.execute_script(
            "return document.querySelector(`section[data-address='%s'] svg polyline`).getAttribute('points')" % DEV1)
            .split()), 30)

    def test_with_no_device_the_page_says_what_was_heard(self):
        t = self.tool("--key", "00" + KEY[2:])
        t.feed("e1 02 10 60", f"{DEV9} {SOLAR}")  # too short; a device without a key; and an anonymous one
        self.driver.get(f"http://127.0.0.1:{t.port}/")

        def empty():
            return self.driver.execute_script("return document.getElementById('empty').textContent")
        broker.wait_until(lambda: empty().startswith("No ostrel product advertisement decoded yet (2 failed"),
                          "what was heard")
        self.assertEqual(empty(), "No ostrel product advertisement decoded yet (2 failed (see the tool's messages)). "
                                  "A device sends them only when set to broadcast its readings, and only in range; "
                                  "one without a key needs its key in --keys.")
        # Live, without a reload.
        t.feed(SOLAR)
        broker.wait_until(lambda: empty().startswith("No ostrel product advertisement decoded yet (3 failed"),
                          "the new count")

    def test_a_reading_that_cannot_be_right_says_so_on_its_card(self):
        t = self.tool()
        t.feed(f"{DEV1} {UNNAMED}", f"{DEV2} {BATMON}")
        self.driver.get(f"http://127.0.0.1:{t.port}/")
        self.wait_page(lambda c: len(c) == 2, "two cards")
        doubts = self.driver.execute_script(
            "return [...document.querySelectorAll('section.card')].map(c => [c.dataset.address,"
            " c.querySelector('.doubt').hidden, c.querySelector('.doubt').textContent])")
        self.assertEqual(doubts, [[DEV1, False, "Cannot be right (a state without a name): the key may be wrong"],
                                  [DEV2, True, ""]])
    def test_a_name_rebound_to_this_address_reads_nothing(self):
        t = self.tool("--http-host", "gateway.example")
        t.feed(f"{DEV1} {SOLAR}")
        broker.wait_until(lambda: t.json("/api/devices"), "a device")
        # evil.example's page, once its name resolves here, is refused; so is
        # what its script fetches from it.
        self.driver.get(f"http://evil.example:{t.port}/")
        text = self.driver.find_element("tag name", "body").text
        self.assertIn("does not answer to that name", text)
        self.assertNotIn(DEV1, self.driver.page_source)
        self.assertEqual(self.cards(), {})
        # A name the user gave serves the page.
        self.driver.get(f"http://gateway.example:{t.port}/")
        self.wait_page(lambda c: DEV1 in c, "the card under the name given with --http-host")

    def test_page_reconnects_by_itself_after_the_tool_restarts(self):
        t = self.tool("--http-linger")
        t.feed(f"{DEV1} {SOLAR}")
        self.driver.get(f"http://127.0.0.1:{t.port}/")
        self.wait_page(lambda c: DEV1 in c, "the first card")
        port = t.port
        t.proc.send_signal(signal.SIGTERM)
        t.proc.wait(timeout=TIMEOUT)
        broker.wait_until(lambda: self.driver.execute_script(
            "return document.getElementById('status').textContent") == "reconnecting", "the page to notice")
        # The same port again, now with the battery monitor.
        args = [a if a != "127.0.0.1:0" else f"127.0.0.1:{port}" for a in t.args]
        again = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (again.kill(), again.wait(), again.stdin.close()))
        broker.wait_until(lambda: broker.port_accepts(port), "the restarted tool")
        again.stdin.write(f"{DEV2} {BATMON}\n".encode())
        again.stdin.flush()
        self.wait_page(lambda c: DEV2 in c, "the page to pick up the restarted tool")


# ------------------------------------------------------------- prometheus
class Prometheus(HttpTestCase):
    def test_promtool_accepts_and_a_real_server_scrapes_the_reference_value(self):
        broker.require("/usr/bin/prometheus", "/usr/bin/promtool")
        t = self.tool()
        t.feed(f"{DEV1} {SOLAR}", f"{DEV2} {BATMON}")
        broker.wait_until(lambda: len(t.json("/api/devices")) == 2, "two devices")
        _, headers, body = t.get("/metrics")
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        check = subprocess.run(["/usr/bin/promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # The same names, labels and values as --prometheus FILE.
        path = os.path.join(self.dir.name, "file.prom")
        cli_support.run(["decode", "--keys", key_file(self.dir.name), "--prometheus", path],
                        stdin=f"{DEV1} {SOLAR}\n{DEV2} {BATMON}\n")
        with open(path) as f:
            file_series = {l for l in f.read().splitlines() if not l.startswith("#") and "last_seen" not in l}
        served = {l for l in body.decode().splitlines() if l.startswith("ostrelble_") and "{address=" in l
                  and "last_seen" not in l}
        self.assertEqual(served, file_series)

        port = broker.free_port()
        config = os.path.join(self.dir.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                    f"  - job_name: ostrelble\n    static_configs:\n      - targets: ['127.0.0.1:{t.port}']\n")
        log = open(os.path.join(self.dir.name, "prometheus.log"), "w")
        self.addCleanup(log.close)
        server = subprocess.Popen(["/usr/bin/prometheus", "--config.file=" + config,
                                   "--storage.tsdb.path=" + os.path.join(self.dir.name, "tsdb"),
                                   f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=log)
        self.addCleanup(lambda: (server.terminate(), server.wait(timeout=TIMEOUT)))

        def query(q):
            url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": q})
            try:
                with urllib.request.urlopen(url, timeout=5) as r:
                    return json.load(r)["data"]["result"]
            except OSError:
                return []
        q = f'ostrelble_battery_voltage_volts{{address="{DEV1}"}}'
        broker.wait_until(lambda: query(q), "Prometheus to scrape the tool", timeout=120)
        result = query(q)[0]
        self.assertEqual(float(result["value"][1]), SOLAR_EXPECTED["battery_voltage_v"])
        self.assertEqual((result["metric"]["name"], result["metric"]["type"]), (NAMES[DEV1], "solar charger"))
        decoded = query("ostrelble_decoded_total")
        self.assertEqual(float(decoded[0]["value"][1]), 2)
        up = query('up{job="ostrelble"}')
        self.assertEqual(up[0]["value"][1], "1")


# --------------------------------------------------------------- hostile
class Hostile(HttpTestCase):
    """Each attack runs while the tool decodes a steady stream; decoding
    must go on, memory stay bounded and the client get the documented answer."""

    def setUp(self):
        super().setUp()
        self.t = self.tool("--http-host", "Gateway.Example", stdout_json=True, fleet=FLEET)
        self.stop_feed = threading.Event()

        def feed():
            while not self.stop_feed.is_set():
                try:
                    self.t.feed(f"{DEV1} {SOLAR}", f"{DEV2} {BATMON}")
                except OSError:
                    return
                time.sleep(0.01)
        self.feeder = threading.Thread(target=feed, daemon=True)
        self.feeder.start()
        self.addCleanup(self.stop_feed.set)
        broker.wait_until(lambda: len(self.t.lines) > 10, "the first readings")
        self.rss0 = vm_rss_kb(self.t.proc.pid)

    def assert_still_decoding(self):
        before = len(self.t.lines)
        broker.wait_until(lambda: len(self.t.lines) > before + 20, "decoding to go on")
        if not SANITIZED:
            self.assertLess(vm_rss_kb(self.t.proc.pid) - self.rss0, 40 * 1024, "VmRSS grew by more than 40 MB")
        status, _, _ = self.t.get("/api/devices")
        self.assertEqual(status, 200)

    def connect(self, source="127.0.0.1", port=None, timeout=TIMEOUT):
        """A connection from `source`, another loopback address as another client."""
        s = socket.socket()
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port or self.t.port))
        return s

    def raw(self, data, timeout=TIMEOUT):
        """Sends bytes and returns the status line of the answer (b"" when closed)."""
        with socket.create_connection(("127.0.0.1", self.t.port), timeout=timeout) as s:
            try:
                s.sendall(data)
            except OSError:
                pass
            got = b""
            try:
                while b"\r\n" not in got:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
            except OSError:
                pass
            return got.split(b"\r\n")[0]

    def test_oversized_requests_and_too_many_headers(self):
        cases = [("request line of 100 kB", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", (b"414",)),
                 ("headers of 64 kB", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Big: " + b"b" * 1000 + b"\r\n" * 1
                  + b"".join(b"X-%d: %s\r\n" % (i, b"c" * 1000) for i in range(64)) + b"\r\n", (b"431", b"413")),
                 ("200 small headers", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                  b"".join(b"X-%d: y\r\n" % i for i in range(200)) + b"\r\n", (b"431",)),
                 ("a POST with a body", b"POST /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
                  (b"405",)),
                 ("a path climbing out", b"GET /..%2f..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", (b"404",)),
                 ("not HTTP at all", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64 + b"\r\n\r\n",
                  (b"400", b"")),
                 ]
        for what, data, statuses in cases:
            with self.subTest(what):
                line = self.raw(data)
                self.assertTrue(any(line.split(b" ")[1:2] == [s] for s in statuses if s) or (line == b"" and b"" in statuses),
                                line)
        self.assert_still_decoding()

    def test_two_thousand_idle_connections(self):
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = min(hard, 2300)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
        count = min(2000, want - 200)
        idle = []
        try:
            for _ in range(count):
                s = socket.socket()
                s.settimeout(TIMEOUT)
                s.connect(("127.0.0.1", self.t.port))
                idle.append(s)
            time.sleep(1)
            fds = len(os.listdir(f"/proc/{self.t.proc.pid}/fd"))
            self.assertLess(fds, 300, "the tool holds at most its connection limit")
            before = len(self.t.lines)
            broker.wait_until(lambda: len(self.t.lines) > before + 20, "decoding during the flood")
            if not SANITIZED:
                self.assertLess(vm_rss_kb(self.t.proc.pid) - self.rss0, 40 * 1024)
            # An idle connection the tool took is closed after the request time (10 s).
            start = time.monotonic()
            first = idle[0]
            first.settimeout(30)
            self.assertEqual(first.recv(1), b"")
            self.assertLess(time.monotonic() - start, 20)
        finally:
            for s in idle:
                s.close()
        # Until the tool has closed its side of the flood, a new connection
        # may find it at its limit and be closed at once: no answer yet.
        def serving():
            try:
                return self.t.get("/api/devices")[0] == 200
            except ConnectionError:
                time.sleep(0.5)
                return False
        broker.wait_until(serving, "serving again after the flood")
        self.assert_still_decoding()

    def test_slowloris_is_cut_off_by_the_request_deadline(self):
        with socket.create_connection(("127.0.0.1", self.t.port), timeout=TIMEOUT) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            start = time.monotonic()
            closed = False
            while time.monotonic() - start < 40 and not closed:
                try:
                    s.sendall(b"X")  # one byte a second, forever
                    s.settimeout(1)
                    closed = s.recv(1) == b""
                except socket.timeout:
                    pass
                except OSError:
                    closed = True
            self.assertTrue(closed, "the slow request was not cut off")
            self.assertLess(time.monotonic() - start, 16, "a whole request gets 10 s")
        self.assert_still_decoding()

    def test_stream_readers_that_never_read_are_dropped(self):
        # The whole fleet first, so what follows measures the readers alone.
        fleet = [f"{a} {SOLAR}" for a in FLEET]
        self.t.feed(*fleet)
        broker.wait_until(lambda: len(self.t.json("/api/devices")) == len(FLEET) + 2, "the fleet on the page")
        rss = vm_rss_kb(self.t.proc.pid)
        def open_stream(receive_buffer=None, source="127.0.0.1"):
            # A stream the tool took: its answer begun. One closed at once
            # (this address still at its connection limit on a starved
            # machine) is no stream yet: another after a pause.
            opened = []

            def attempt():
                s = socket.socket()
                if receive_buffer:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
                s.settimeout(TIMEOUT)
                try:
                    s.bind((source, 0))
                    s.connect(("127.0.0.1", self.t.port))
                    s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    first = s.recv(1 << 12)
                except ConnectionError:
                    first = b""
                if not first.startswith(b"HTTP/1.1 200"):
                    s.close()
                    time.sleep(0.5)
                    return False
                self.addCleanup(s.close)
                opened.append((s, first))
                return True
            broker.wait_until(attempt, "an event stream")
            return opened[0]

        # A reader that keeps up, beside them, must keep its stream.
        # From an address of its own: the stalled ones take all of theirs.
        listener, first = open_stream(source="127.0.0.2")
        received = [first.count(b"event: reading")]

        def drain():
            # An event's name may come split across two reads: what follows
            # the last whole one is kept for the next read.
            marker = b"event: reading"
            tail = first[-(len(marker) - 1):]
            try:
                while chunk := listener.recv(1 << 16):
                    data = tail + chunk
                    received[0] += data.count(marker)
                    last = data.rfind(marker)
                    tail = (data[last + len(marker):] if last >= 0 else data)[-(len(marker) - 1):]
            except OSError:
                pass
        threading.Thread(target=drain, daemon=True).start()
        stalled = []
        for _ in range(8):
            # A small receive window: the kernel holds little of what the
            # tool sends, the stream's own queue has to take the rest.
            stalled.append(open_stream(receive_buffer=4096)[0])

        # Rounds of a hundred devices, a fifth of a stream's bound: the next
        # only once the reader that keeps up has this one, so it never has
        # more than a round unread, at its own pace and the tool's alike. (A
        # round of the whole fleet is more than the bound once the tool
        # sends it in parts, as a slow build does, and the reader starved
        # of the CPU for a moment was rightly dropped.) The stalled ones fall
        # behind round by round.
        rounds = [fleet[i:i + 100] for i in range(0, len(fleet), 100)]
        turn = [0]

        def round_decoded():
            part = rounds[turn[0] % len(rounds)]
            turn[0] += 1
            before, got = len(self.t.lines), received[0]
            self.t.feed(*part)
            broker.wait_until(lambda: len(self.t.lines) >= before + len(part), "the round's readings decoded")
            broker.wait_until(lambda: received[0] >= got + len(part), "the reader that keeps up to get the round")

        def dropped():
            round_decoded()
            return self.t.metric("ostrelble_http_streams_dropped_total") >= len(stalled)
        broker.wait_until(dropped, "the stalled readers to be dropped")
        # Kept readers would now grow by up to ten batches a second of the
        # fleet's events (hundreds of kB each); dropped ones cost nothing more.
        start = time.monotonic()
        while time.monotonic() - start < 3:
            round_decoded()
        self.assertEqual(self.t.metric("ostrelble_http_streams_dropped_total"), len(stalled))
        if not SANITIZED:
            self.assertLess(vm_rss_kb(self.t.proc.pid) - rss, 16 * 1024, "VmRSS grew by more than 16 MB")
        # A dropped stream's slot is free at once, not after the silence
        # timeout: the stalled address, which held all of its slots, gets
        # a new stream now.
        again = self.connect()
        self.addCleanup(again.close)
        again.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertTrue(again.recv(4096).startswith(b"HTTP/1.1 200"))
        seen = received[0]
        round_decoded()
        broker.wait_until(lambda: received[0] > seen, "the reader that keeps up to get the new readings")
        self.assert_still_decoding()

    def answers(self, data, source="127.0.0.1", port=None):
        """The answers to the pipelined requests in `data`, read from one
        connection as (status, headers, body) until each has one or the
        server closes it."""
        methods = [r.split(b" ")[0] for r in data.split(b"\r\n\r\n")[:-1]]
        out, got = [], b""
        with self.connect(source, port) as s:
            s.sendall(data)
            while len(out) < len(methods):
                head, sep, rest = got.partition(b"\r\n\r\n")
                if sep:
                    lines = head.decode("latin-1").split("\r\n")
                    headers = {k.lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
                    length = 0 if methods[len(out)] == b"HEAD" else int(headers.get("content-length", 0))
                    if len(rest) >= length:
                        out.append((int(lines[0].split(" ")[1]), headers, rest[:length]))
                        got = rest[length:]
                        continue
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        return out

    def test_only_names_of_this_server_are_answered(self):
        # A page elsewhere whose name is rebound to this address sends its
        # own name as Host (and as Origin for what it fetches): DNS rebinding.
        me = socket.gethostname()
        port = self.t.port
        cases = [("a rebound name", b"Host: evil.example", 421),
                 ("a rebound name with the port", b"Host: evil.example:%d" % port, 421),
                 ("a rebound name and its origin", b"Host: evil.example\r\nOrigin: http://evil.example", 421),
                 ("a name ending in ours", b"Host: localhost.evil.example", 421),
                 ("an address inside a name", b"Host: 127.0.0.1.evil.example", 421),
                 ("an empty Host", b"Host: ", 421),
                 ("our address, a page elsewhere", b"Host: 127.0.0.1:%d\r\nOrigin: http://evil.example" % port, 403),
                 ("our address, an opaque origin", b"Host: 127.0.0.1\r\nOrigin: null", 403),
                 ("no Host in HTTP/1.1", b"", 400),
                 ("two Hosts", b"Host: 127.0.0.1\r\nHost: evil.example", 400),
                 ("our address and port", b"Host: 127.0.0.1:%d" % port, 200),
                 ("our own page's origin", b"Host: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d" % (port, port), 200),
                 ("an IPv6 literal", b"Host: [::1]:%d" % port, 200),
                 ("localhost", b"Host: localhost:%d" % port, 200),
                 ("this machine's name", b"Host: " + me.encode(), 200),
                 ("a name given with --http-host, any case, a final dot", b"Host: GATEWAY.example.:80", 200)]
        for what, headers, status in cases:
            for path in (b"/api/devices", b"/events"):
                with self.subTest(what, path=path):
                    request = b"GET " + path + b" HTTP/1.1\r\n" + (headers + b"\r\n" if headers else b"") + b"\r\n"
                    got = self.answers(request)
                    self.assertEqual(got[0][0], status, got[0])
                    if status != 200:
                        self.assertNotIn(DEV1.encode(), got[0][2])
        self.assertEqual(self.answers(b"GET /api/devices HTTP/1.0\r\n\r\n")[0][0], 200, "HTTP/1.0 needs no Host")
        self.assert_still_decoding()

    def test_head_of_the_stream_a_nul_in_the_path_and_kept_alive_connections(self):
        broker.wait_until(lambda: self.t.get("/api/devices/" + DEV1)[0] == 200, "the first device on the page")
        host = b"Host: 127.0.0.1\r\n\r\n"
        got = self.answers(b"HEAD /events HTTP/1.1\r\n" + host + b"GET /api/devices/" + DEV1.encode() +
                           b"%00x HTTP/1.1\r\n" + host + b"GET /%00 HTTP/1.1\r\n" + host +
                           b"GET /api/devices/" + DEV1.encode() + b" HTTP/1.1\r\n" + host)
        # One connection answers all four: a HEAD has no body, so the next
        # answer starts right after its headers.
        self.assertEqual([a[0] for a in got], [200, 400, 400, 200], got)
        self.assertEqual(got[0][1]["content-type"], "text/event-stream; charset=utf-8")
        self.assertEqual(got[0][2], b"")
        self.assertNotIn("close", [a[1].get("connection") for a in got])
        self.assertEqual(json.loads(got[3][2])["address"], DEV1)
        # A connection kept alive waits no longer for its next request than
        # a new one for its first (10 s).
        with self.connect() as s:
            s.sendall(b"GET /api/devices HTTP/1.1\r\n" + host)
            start = time.monotonic()
            s.settimeout(30)
            while s.recv(65536):
                pass
            self.assertLess(time.monotonic() - start, 20)
        self.assert_still_decoding()

    def test_wrong_passwords_wait_longer_and_longer_the_right_one_not(self):
        import base64
        path = os.path.join(self.dir.name, "http-password")
        with open(path, "w") as f:
            f.write("open sesame\n")
        os.chmod(path, 0o600)
        t = self.tool("--http-password-file", path)

        def ask(password, scheme="Basic", source="127.0.0.1"):
            token = base64.b64encode(b"ostrelble:" + password).decode()
            start = time.monotonic()
            got = self.answers(f"GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {scheme} {token}"
                               f"\r\n\r\n".encode(), source, t.port)
            return got[0][0], time.monotonic() - start
        # RFC 7617: the scheme's name in any case.
        for scheme in ("Basic", "basic", "BASIC", "bAsIc"):
            with self.subTest(scheme=scheme):
                self.assertEqual(ask(b"open sesame", scheme)[0], 200)
        waits = []
        for _ in range(6):
            status, took = ask(b"guess")
            self.assertEqual(status, 401)
            waits.append(took)
        # 0.1 s doubling per failure: the sixth waits 3.2 s.
        self.assertGreater(waits[-1], 2.5, waits)
        self.assertEqual(sorted(waits), waits, "each failure waits longer")
        status, took = ask(b"open sesame")
        self.assertEqual(status, 200)
        self.assertLess(took, waits[-1] / 2, "the right password does not wait")
        # Another address has its own count.
        status, took = ask(b"guess", source="127.0.0.2")
        self.assertEqual(status, 401)
        self.assertLess(took, waits[-1] / 2)
        _, _, body = t.get("/metrics", headers={"Authorization": "Basic " + base64.b64encode(b"ostrelble:open sesame").decode()})
        self.assertIn("\nostrelble_http_auth_failures_total 7\n", body.decode())

    def test_one_address_cannot_take_every_stream(self):
        held, refused = [], 0
        for _ in range(32):
            s = self.connect()
            self.addCleanup(s.close)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            line = s.recv(64)  # and nothing more, ever
            if line.startswith(b"HTTP/1.1 503"):
                refused += 1
                s.close()
            else:
                self.assertTrue(line.startswith(b"HTTP/1.1 200"), line)
                held.append(s)
        self.assertEqual(len(held), 8, "a quarter of the 32 streams per address")
        # While those stall, another address gets its stream and the page's
        # first event at once.
        start = time.monotonic()
        with self.connect("127.0.0.2") as other:
            other.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            got = b""
            while b"event: hello" not in got:
                chunk = other.recv(65536)
                self.assertTrue(chunk, got)
                got += chunk
            self.assertTrue(got.startswith(b"HTTP/1.1 200"), got[:80])
        self.assertLess(time.monotonic() - start, 1.0)
        self.assert_still_decoding()


if __name__ == "__main__":
    cli_support.main(__doc__)
