#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--influx into a real InfluxDB (Debian's influxdb, started here on
loopback) and queried back; --prometheus checked with promtool.

Usage: test_exporters.py TOOL [TestClass ...]
"""
import json
import os
import re
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import broker
import cli_support
from cli_support import BATMON, DEV1, DEV2, KEY, KEY2, SOLAR, SOLAR2, T0, run, timed_capture

NAME = 'Van solar, roof="1"'


def key_file(directory):
    return cli_support.owner_only(os.path.join(directory, "keys"), f"{DEV1} {KEY} {NAME}\n{DEV2} {KEY}\n")


STREAM = f"{DEV1} {SOLAR}\n{DEV2} {BATMON}\n"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Influx(unittest.TestCase):
    def setUp(self):
        broker.require("/usr/bin/influxd")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        self.port = broker.free_port()
        conf = os.path.join(d, "influxdb.conf")
        with open(conf, "w") as f:
            f.write(f"""reporting-disabled = true
bind-address = "127.0.0.1:{broker.free_port()}"
[meta]
  dir = "{d}/meta"
[data]
  dir = "{d}/data"
  wal-dir = "{d}/wal"
[http]
  bind-address = "127.0.0.1:{self.port}"
  log-enabled = false
[monitor]
  store-enabled = false
""")
        self.log = open(os.path.join(d, "influxd.log"), "wb")
        self.proc = subprocess.Popen(["/usr/bin/influxd", "-config", conf], stdout=self.log, stderr=self.log)
        self.addCleanup(self.stop)
        broker.wait_until(self.ping, "InfluxDB's /ping", timeout=60)
        self.request("/query", {"q": "CREATE DATABASE gw"}, b"")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)
        self.log.close()

    def ping(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"influxd exited with {self.proc.returncode}")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/ping", timeout=2) as r:
                return r.status == 204
        except OSError:
            return False

    def request(self, path, params, data=None):
        url = f"http://127.0.0.1:{self.port}{path}?{urllib.parse.urlencode(params)}"
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=30) as r:
            body = r.read()
            return r.status, json.loads(body) if body else None

    def test_points_written_and_queried_back(self):
        rc, out, err = run(["decode", "--keys", key_file(self.dir.name), "--influx"], STREAM)
        self.assertEqual(rc, 0, err)
        status, _ = self.request("/write", {"db": "gw"}, out.encode())
        self.assertEqual(status, 204)
        _, answer = self.request("/query", {"db": "gw", "q": 'SELECT * FROM "ostrelble" GROUP BY *'})
        series = {s["tags"]["address"]: s for s in answer["results"][0]["series"]}
        self.assertEqual(sorted(series), [DEV1, DEV2])
        solar = series[DEV1]
        self.assertEqual(solar["tags"]["name"], NAME)
        self.assertEqual(solar["tags"]["type"], "solar charger")
        self.assertEqual(series[DEV2]["tags"]["name"], "")  # no name, no tag
        row = dict(zip(solar["columns"], solar["values"][0]))
        self.assertEqual(row["battery_voltage_v"], 13.24)
        self.assertEqual(row["pv_power_w"], 340)
        self.assertEqual(row["yield_today_wh"], 1200)
        self.assertIsNone(row.get("load_current_a"), "n/a is no field")
        bm = dict(zip(series[DEV2]["columns"], series[DEV2]["values"][0]))
        self.assertEqual((bm["soc_percent"], bm["current_a"], bm["consumed_ah"]), (85.5, -2.5, -50))
        # Integers stay integers, measurements floats: InfluxDB refuses a field that changes type.
        _, keys = self.request("/query", {"db": "gw", "q": 'SHOW FIELD KEYS FROM "ostrelble"'})
        types = dict(keys["results"][0]["series"][0]["values"])
        self.assertEqual((types["yield_today_wh"], types["pv_power_w"], types["state"]), ("integer", "float", "integer"))


    def test_hostile_names_are_written_as_influxdb_reads_them(self):
        # (name in the key file, the tag InfluxDB holds). A backslash that
        # InfluxDB would read as an escape (before a comma, equals sign or
        # space, or last) cannot be written: it becomes U+FFFD. (A NUL, which
        # the sink would write so too, never gets that far: the key file
        # refuses a name with a control character, tests/common/key_lines.json.)
        cases = [("Foo\\", "Foo\ufffd"), ("\\", "\ufffd"), ("a\\b", "a\\b"), ("x\\,y", "x\ufffd,y"),
                 ("x\\=y", "x\ufffd=y"), ("x\\ y", "x\ufffd y"), ("a,b", "a,b"), ("a=b", "a=b"), ("=", "="),
                 ("a  b", "a  b"), ('q"uote"', 'q"uote"'), ("tab\there", "tab\there"),
                 ("\u00e9t\u00e9 \u2600", "\u00e9t\u00e9 \u2600")]
        path = os.path.join(self.dir.name, "keys")
        address = {}
        with open(path, "wb") as f:
            for i, (name, _) in enumerate(cases):
                address[name] = f"AA:BB:CC:00:01:{i:02X}"
                f.write(f"{address[name]} {KEY} {name}\n".encode())
        os.chmod(path, 0o600)
        rc, out, err = run(["decode", "--keys", path, "--influx"], "".join(f"{a} {SOLAR}\n" for a in address.values()))
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out.splitlines()), len(cases))
        # One batch: a single bad line would lose every point in it.
        status, _ = self.request("/write", {"db": "gw"}, out.encode())
        self.assertEqual(status, 204)
        _, answer = self.request("/query", {"db": "gw", "q": 'SELECT * FROM "ostrelble" GROUP BY *'})
        stored = {s["tags"]["address"]: s for s in answer["results"][0]["series"]}
        for name, tag in cases:
            with self.subTest(name=name):
                series = stored[address[name]]
                self.assertEqual(series["tags"]["name"], tag)
                self.assertEqual(series["tags"]["type"], "solar charger")
                row = dict(zip(series["columns"], series["values"][0]))
                self.assertEqual(row["battery_voltage_v"], 13.24)

    def test_receive_times_become_nanosecond_timestamps(self):
        path = os.path.join(self.dir.name, "timed.btsnoop")
        timed_capture(path, [(DEV1, 1, 0), (DEV1, 2, 1.5)])
        rc, out, err = run(["decode", "--key", KEY, "--file", path, "--influx"])
        self.assertEqual(rc, 0, err)
        self.assertEqual([line.rsplit(" ", 1)[1] for line in out.splitlines()],
                         [str(T0 * 1000), str((T0 + 1500000) * 1000)])
        status, _ = self.request("/write", {"db": "gw"}, out.encode())
        self.assertEqual(status, 204)
        _, answer = self.request("/query", {"db": "gw", "epoch": "ns",
                                            "q": 'SELECT battery_voltage_v, rssi_dbm FROM "ostrelble"'})
        values = answer["results"][0]["series"][0]["values"]
        self.assertEqual(values, [[T0 * 1000, 13.24, -50], [(T0 + 1500000) * 1000, 13.24, -50]])


class Prometheus(unittest.TestCase):
    def setUp(self):
        broker.require("/usr/bin/promtool")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def promtool(self, path):
        with open(path, "rb") as f:
            proc = subprocess.run(["/usr/bin/promtool", "check", "metrics"], stdin=f, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode() + proc.stderr.decode())

    def samples(self, path):
        out = {}
        with open(path) as f:
            for line in f:
                if not line.startswith("#"):
                    series, value = line.rsplit(" ", 1)
                    out[series] = float(value)
        return out

    def test_file_passes_promtool_with_base_units(self):
        path = os.path.join(self.dir.name, "ostrelble.prom")
        rc, out, err = run(["decode", "--keys", key_file(self.dir.name), "--prometheus", path], STREAM)
        self.assertEqual((rc, out), (0, ""), err)
        self.promtool(path)
        s = self.samples(path)
        solar = '{address="%s",name="Van solar, roof=\\"1\\"",type="solar charger"}' % DEV1
        bm = '{address="%s",name="",type="battery monitor"}' % DEV2
        self.assertEqual(s["ostrelble_battery_voltage_volts" + solar], 13.24)
        self.assertEqual(s["ostrelble_yield_today_joules" + solar], 1200 * 3600)
        self.assertEqual(s["ostrelble_soc_ratio" + bm], 0.855)
        self.assertEqual(s["ostrelble_remaining_seconds" + bm], 600 * 60)
        self.assertEqual(s["ostrelble_temperature_celsius" + bm], 25)
        self.assertNotIn("ostrelble_load_current_amperes" + solar, s, "n/a is no sample")
        self.assertFalse(os.path.exists(path + ".tmp"))

    def test_stale_devices_are_dropped_and_a_live_file_is_rewritten(self):
        path = os.path.join(self.dir.name, "ostrelble.prom")
        tool = broker.Tool([cli_support.TOOL, "decode", "--keys", key_file(self.dir.name), "--prometheus", path,
                            "--stale", "1"])
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        tool.send(f"{DEV1} {SOLAR}\n")
        broker.wait_until(lambda: DEV1 in read(path), "the first device in the file")
        self.promtool(path)
        # Only DEV2 is heard from now on: DEV1 goes once it is over a second old.
        deadline = time.monotonic() + broker.TIMEOUT

        def only_dev2():
            tool.send(f"{DEV2} {BATMON}\n")
            text = read(path)
            return DEV2 in text and DEV1 not in text

        broker.wait_until(only_dev2, "the stale device to go", timeout=max(1, deadline - time.monotonic()))
        self.promtool(path)
        self.assertEqual(tool.close(), 0, tool.stderr())

    def test_the_file_is_replaced_safely(self):
        path = os.path.join(self.dir.name, "ostrelble.prom")
        victim = os.path.join(self.dir.name, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        # A link planted where a fixed temporary name would be: never followed.
        os.symlink(victim, path + ".tmp")
        with open(path, "w") as f:
            f.write("# old\n")
        os.chmod(path, 0o640)
        rc, _, err = run(["decode", "--keys", key_file(self.dir.name), "--prometheus", path], STREAM)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read(victim), "precious\n")
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o640, "the file keeps its mode")
        self.promtool(path)
        self.assertEqual(sorted(os.listdir(self.dir.name)), sorted(["keys", "ostrelble.prom", "ostrelble.prom.tmp",
                                                                    "victim"]), "no temporary file left behind")
        # FILE itself must be a regular file or absent.
        fifo = os.path.join(self.dir.name, "fifo.prom")
        os.mkfifo(fifo)
        link = os.path.join(self.dir.name, "link.prom")
        os.symlink(victim, link)
        for target, why in ((fifo, "not a regular file"), (link, "a symbolic link"), (self.dir.name, "a directory")):
            with self.subTest(why):
                rc, out, err = run(["decode", "--key", KEY, "--prometheus", target], STREAM)
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(why, err)
                self.assertIn(target, err)
        self.assertEqual(read(victim), "precious\n")

    def test_the_file_keeps_at_most_max_devices(self):
        path = os.path.join(self.dir.name, "ostrelble.prom")
        devices = [f"AA:BB:CC:00:01:{i:02X}" for i in range(5)]
        stream = "".join(f"{d} {SOLAR}\n" for d in devices) + f"{devices[0]} {SOLAR}\n"
        rc, _, err = run(["decode", "--key", KEY, "--prometheus", path, "--max-devices", "3"], stream)
        self.assertEqual(rc, 0, err)
        self.promtool(path)
        text = read(path)
        # The last three seen: 3, 4 and 0 (seen again, so not the longest unseen).
        self.assertEqual([d for d in devices if d in text], [devices[0], devices[3], devices[4]])
        self.assertIn("--prometheus: 3 devices dropped from the file to keep it within 3 (--max-devices)", err)

    def test_a_file_that_cannot_be_written_is_reported(self):
        path = os.path.join(self.dir.name, "no-such-dir", "ostrelble.prom")
        rc, _, err = run(["decode", "--key", KEY, "--prometheus", path], STREAM)
        self.assertEqual(rc, 1)
        self.assertIn("no-such-dir", err)
        self.assertEqual(err.count("No such file or directory"), 1, "reported once, not per reading")


    def test_a_failing_rewrite_is_said_once_and_once_more_when_it_works_again(self):
        import resource
        import signal
        path = os.path.join(self.dir.name, "ostrelble.prom")

        def small_files():
            # A full disk, as far as this process can tell: a write past
            # 64 bytes fails (EFBIG) instead of killing it.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))
        proc = subprocess.Popen([cli_support.TOOL, "decode", "--key", KEY, "--prometheus", path],
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                preexec_fn=small_files)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        lines = []
        reader = __import__("threading").Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
        reader.start()
        devices = iter(f"AA:BB:CC:00:02:{i:02X}" for i in range(256))

        def feed():
            proc.stdin.write(f"{next(devices)} {SOLAR}\n".encode())
            proc.stdin.flush()
            time.sleep(0.1)
        # A rewrite a second, each failing: at least four of them.
        start = time.monotonic()
        while time.monotonic() - start < 4.5:
            feed()
        resource.prlimit(proc.pid, resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        broker.wait_until(lambda: (feed(), "AA:BB:CC:00:02" in read(path))[1], "a rewrite that works")
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=60), 1, "failed writes make the run's status 1")
        reader.join(timeout=60)
        err = b"".join(lines).decode()
        said = [l for l in err.splitlines() if l.startswith("ostrelble: --prometheus: ")]
        self.assertEqual(len(said), 3, err)  # the cause, its end, the count at the end of the run
        self.assertEqual(said[0], f"ostrelble: --prometheus: {path}: cannot write the new copy: File too large "
                                  "(a rewrite needs room for a whole copy of the file)")
        failed = int(re.match(rf"ostrelble: --prometheus: {re.escape(path)} written again after (\d+) failed "
                              r"rewrites$", said[1]).group(1))
        self.assertGreaterEqual(failed, 4)
        self.assertIn(f"{failed} writes of {path} failed", said[2])
        self.assertNotIn(".ostrelble.prom.", err, "never the temporary file's random name")

    def test_an_empty_path_is_a_usage_error(self):
        rc, out, err = run(["decode", "--key", KEY, "--prometheus", "", SOLAR])
        self.assertEqual((rc, out), (2, ""), err)
        self.assertIn("--prometheus: an empty path", err)


if __name__ == "__main__":
    cli_support.main(__doc__)
