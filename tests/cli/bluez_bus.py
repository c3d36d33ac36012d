# SPDX-License-Identifier: MIT
"""A private system bus with the BlueZ stand-in on it, for the scan tests.

PrivateBus starts Debian's dbus-daemon with a config of its own on a unix
socket in a temporary directory; Standin starts python3-dbusmock with
bluez_standin.py on it; ScanProcess runs `ostrelble scan` against that bus and
collects its output line by line. Everything waits for a condition (a line, a
bus name, a method call), never for a fixed time.
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import dbus
except ImportError:  # reported by missing_programs()
    dbus = None

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "bluez_standin.py")
PYTHON = "/usr/bin/python3"
DBUS_DAEMON = "/usr/bin/dbus-daemon"

# Generous: CI runs on two busy cores.
TIMEOUT = 30.0

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
  {extra}
</busconfig>
"""

# Denies what a distribution's policy denies a user outside group bluetooth:
# calls into bluetoothd's adapters.
DENY_ADAPTER_CALLS = """<policy context="mandatory">
    <deny send_destination="org.bluez" send_interface="org.bluez.Adapter1"/>
  </policy>"""

COMPANY = 0x02E1  # the ostrel company identifier, e1 02 on the air


def missing_programs():
    """Names of what the scan tests need and this machine lacks."""
    missing = []
    if not os.access(DBUS_DAEMON, os.X_OK):
        missing.append("dbus-daemon")
    probe = subprocess.run([PYTHON, "-c", "import dbusmock, dbus"], capture_output=True)
    if probe.returncode != 0:
        missing.append("python3-dbusmock")
    return missing


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class PrivateBus:
    def __init__(self, extra_policy=""):
        self.dir = tempfile.mkdtemp(prefix="ostrelble-bus-")
        socket = os.path.join(self.dir, "system_bus_socket")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket, extra=extra_policy))
        self.proc = subprocess.Popen([DBUS_DAEMON, "--config-file=" + config, "--nofork", "--print-address"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The daemon prints its address once it listens.
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise AssertionError("dbus-daemon did not start: " + self.proc.stderr.read())
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.env.pop("OSTRELBLE_KEY", None)
        self._conn = None

    @property
    def conn(self):
        if self._conn is None:
            self._conn = dbus.bus.BusConnection(self.address)
        return self._conn

    def has_bluez(self):
        return self.conn.name_has_owner("org.bluez")

    def close(self):
        if self._conn is not None:
            self._conn.close()
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Standin:
    """bluetoothd's stand-in on the private bus, with helpers to act as
    discovery does: add an adapter, find devices, receive advertisements."""

    def __init__(self, bus):
        self.bus = bus
        self.log = os.path.join(bus.dir, f"standin-{time.monotonic_ns()}.log")
        self.proc = subprocess.Popen([PYTHON, "-m", "dbusmock", "--system", "--template", STANDIN, "-l", self.log],
                                     env=bus.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: self.proc.poll() is not None or bus.has_bluez(), "the stand-in on the bus")
        if self.proc.poll() is not None:
            raise AssertionError("the stand-in failed: " + self.proc.stderr.read().decode())
        self.mock = dbus.Interface(bus.conn.get_object("org.bluez", "/"), "org.bluez.Mock")

    def add_adapter(self, name="hci0", powered=True):
        return str(self.mock.AddAdapterPowered(name, "ostrelble test host", powered))

    def adapter(self, name="hci0"):
        return self.bus.conn.get_object("org.bluez", "/org/bluez/" + name)

    def adapter_property(self, prop, name="hci0"):
        return self.adapter(name).Get("org.bluez.Adapter1", prop, dbus_interface=dbus.PROPERTIES_IFACE)

    def adapter_calls(self, method, name="hci0"):
        """Arguments of each call of `method` on the adapter, in order."""
        calls = self.adapter(name).GetMethodCalls(method, dbus_interface="org.freedesktop.DBus.Mock")
        return [list(args) for _, args in calls]

    def discover(self, address, data, rssi=-60, address_type="public", adapter="hci0"):
        """A new device found, carrying {company: bytes} (bytes after the id)."""
        return str(self.mock.AddDiscoveredDevice(adapter, address, address_type, dbus.Int16(rssi),
                                                 manufacturer_data(data)))

    def advertise(self, path, data, rssi=None):
        """The PropertiesChanged bluetoothd sends for a known device's next
        advertisement (DuplicateData on)."""
        props = {"ManufacturerData": manufacturer_data(data)}
        if rssi is not None:
            props["RSSI"] = dbus.Int16(rssi)
        device = self.bus.conn.get_object("org.bluez", path)
        device.UpdateProperties("org.bluez.Device1", props, dbus_interface="org.freedesktop.DBus.Mock")

    def powered_changes(self, name="hci0"):
        """Each Powered value a client set on the adapter, in order (from the stand-in's log)."""
        with open(self.log) as f:
            said = [line for line in f if f" Set /org/bluez/{name} org.bluez.Adapter1.Powered" in line]
        return [line.rstrip().endswith("True") for line in said]

    def manager_calls(self, method, name="hci0"):
        """Arguments of each RegisterMonitor or UnregisterMonitor on the adapter."""
        return json.loads(self.mock.MonitorState(name, "calls")).get(method, [])

    def monitors(self, name="hci0"):
        """The monitors the stand-in read from its client, as bluetoothd reads them:
        {path: {"Type": .., "Patterns": [(start, AD type, bytes)]}}."""
        found = json.loads(self.mock.MonitorState(name, "monitors"))
        return {k: {"Type": v["Type"], "Patterns": [(s, t, bytes.fromhex(b)) for s, t, b in v["Patterns"]]}
                for k, v in found.items()}

    def stop(self, clean=True):
        """Ends the stand-in; clean: first what bluetoothd 5.66 sends when
        it is stopped (Shutdown), else as after a crash."""
        if clean and self.proc.poll() is None:
            try:
                self.mock.Shutdown()
            except dbus.exceptions.DBusException:
                pass  # a test's broken stand-in: ended all the same
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=TIMEOUT)
        self.proc.stderr.close()
        if self.bus.proc.poll() is None:
            wait_until(lambda: not self.bus.has_bluez(), "org.bluez to leave the bus")


def manufacturer_data(entries):
    return dbus.Dictionary({dbus.UInt16(k): dbus.Array([dbus.Byte(b) for b in v], signature="y")
                            for k, v in entries.items()}, signature="qv")


def ours(hex_advertisement):
    """{company: rest} of one of our advertisements written from the company id on."""
    data = bytes.fromhex(hex_advertisement)
    return {int.from_bytes(data[:2], "little"): data[2:]}


class Spawned:
    """A program on the private bus; stdout and stderr read by threads into
    queues, so a test waits for a line without blocking."""

    def __init__(self, argv, bus, stdin=None, env=None):
        self.proc = subprocess.Popen(argv, env=env or bus.env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.out_lines, self.err_lines = [], []
        self._out, self._err = queue.Queue(), queue.Queue()
        self._threads = [threading.Thread(target=self._pump, args=(self.proc.stdout, self._out), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, self._err), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _pump(stream, q):
        for line in stream:
            q.put(line.rstrip("\n"))
        q.put(None)

    def _next(self, q, store, what):
        try:
            line = q.get(timeout=TIMEOUT)
        except queue.Empty:
            raise AssertionError(f"timed out waiting for {what}; stderr so far: {self.err_lines}")
        if line is None:
            q.put(None)
            raise AssertionError(f"{self.proc.args[0]} ended while waiting for {what}; stderr: {self.err_lines}")
        store.append(line)
        return line

    def stdout_line(self):
        return self._next(self._out, self.out_lines, "a line on stdout")

    def stdout_until(self, text):
        """Reads standard output up to the first line containing `text`."""
        while True:
            line = self._next(self._out, self.out_lines, repr(text) + " on stdout")
            if text in line:
                return line

    def stderr_until(self, text):
        """Reads standard error up to the first line containing `text`."""
        while True:
            line = self._next(self._err, self.err_lines, repr(text) + " on stderr")
            if text in line:
                return line

    def finish(self, sig=None):
        """Signals (if asked) and waits; returns (status, all stdout, all stderr)."""
        if sig is not None:
            self.proc.send_signal(sig)
        status = self.proc.wait(timeout=TIMEOUT)
        for t in self._threads:
            t.join(timeout=TIMEOUT)
        for q, store in ((self._out, self.out_lines), (self._err, self.err_lines)):
            while True:
                line = q.get_nowait() if not q.empty() else None
                if line is None:
                    break
                store.append(line)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()
        return status, self.out_lines, self.err_lines

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.finish()


class ScanProcess(Spawned):
    """`ostrelble scan` on the private bus."""

    def __init__(self, tool, args, bus):
        super().__init__([tool, "scan"] + args, bus)
