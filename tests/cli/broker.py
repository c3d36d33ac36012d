# SPDX-License-Identifier: MIT
"""A mosquitto broker of the test's own on a free loopback port, and an
independent subscriber (python3-paho-mqtt), for the tool's MQTT tests.

Tests whose programs are missing exit 77 (skipped) unless
OSTRELBLE_TESTS_REQUIRE_ALL=1, where they fail.
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SKIP = 77
TIMEOUT = 30  # seconds for any awaited condition: CI may run on two busy cores


def require(*programs, modules=()):
    """Exits 77 (or 1 under OSTRELBLE_TESTS_REQUIRE_ALL=1) when one is missing."""
    missing = [p for p in programs if shutil.which(p) is None and not os.path.exists(p)]
    for m in modules:
        try:
            __import__(m)
        except ImportError:
            missing.append(f"python module {m}")
    if missing:
        print(f"missing: {', '.join(missing)}", file=sys.stderr)
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, timeout=TIMEOUT):
    """`what` may be a function: what it says at the time-out, the state then."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")


def port_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


MOSQUITTO = "/usr/sbin/mosquitto"


class Broker:
    """mosquitto with a config of its own in `workdir`, on 127.0.0.1 only."""

    def __init__(self, workdir, users=None, tls=None, persistence=False, extra=(), client_certs=False):
        self.workdir = workdir
        self.port = free_port()
        self.proc = None
        lines = [f"listener {self.port} 127.0.0.1", "log_dest stderr", "log_type error", "log_type warning",
                 # Started as root, mosquitto would switch to its own user, who cannot read this directory.
                 f"user {pwd.getpwuid(os.getuid()).pw_name}"]
        if users:
            pwfile = os.path.join(workdir, "passwords")
            open(pwfile, "w").close()
            for user, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", pwfile, user, password], check=True,
                               capture_output=True)
            os.chmod(pwfile, 0o600)
            lines += ["allow_anonymous false", f"password_file {pwfile}"]
        else:
            lines.append("allow_anonymous true")
        if tls:
            lines += [f"cafile {tls.ca}", f"certfile {tls.server_cert}", f"keyfile {tls.server_key}"]
            if client_certs:
                lines.append("require_certificate true")
        if persistence:
            lines += ["persistence true", f"persistence_location {workdir}/"]
        else:
            lines.append("persistence false")
        lines += list(extra)
        self.config = os.path.join(workdir, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log = open(os.path.join(workdir, "mosquitto.log"), "ab")
        self.password_file = os.path.join(workdir, "passwords") if users else None

    def start(self):
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.config], stdout=self.log, stderr=self.log)
        wait_until(lambda: port_accepts(self.port) or self.proc.poll() is not None, "the broker's port")
        if self.proc.poll() is not None:
            raise AssertionError(f"mosquitto exited with {self.proc.returncode}; see {self.log.name}")
        return self

    def set_password(self, user, password):
        """Changes a user's password; the running broker reloads it on SIGHUP."""
        subprocess.run(["mosquitto_passwd", "-b", self.password_file, user, password], check=True,
                       capture_output=True)
        self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()  # saves the persistent sessions
            self.proc.wait(timeout=TIMEOUT)
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        self.log.close()


class Certificates:
    """A CA and a server certificate for 127.0.0.1, made with openssl."""

    def __init__(self, workdir):
        self.ca = os.path.join(workdir, "ca.crt")
        ca_key = os.path.join(workdir, "ca.key")
        self.server_cert = os.path.join(workdir, "server.crt")
        self.server_key = os.path.join(workdir, "server.key")
        csr = os.path.join(workdir, "server.csr")
        ext = os.path.join(workdir, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")

        def ssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ostrelble test CA",
            "-keyout", ca_key, "-out", self.ca)
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", self.server_key,
            "-out", csr)
        ssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", self.server_cert)
        # A client certificate from the same CA, for brokers that ask for one.
        self.client_cert = os.path.join(workdir, "client.crt")
        self.client_key = os.path.join(workdir, "client.key")
        client_csr = os.path.join(workdir, "client.csr")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=ostrelble gateway", "-keyout", self.client_key,
            "-out", client_csr)
        ssl("x509", "-req", "-in", client_csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-out", self.client_cert)


class Subscriber:
    """Collects every message on `topics` (default all) in order."""

    def __init__(self, port, topics=("#",), client_id="", clean=True, tls_ca=None, user=None, password=None,
                 tls_cert=None):
        import paho.mqtt.client as mqtt

        self.messages = []  # (topic, payload text, retain flag)
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.topics = topics
        self.client = mqtt.Client(client_id=client_id, clean_session=clean)
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca, certfile=tls_cert and tls_cert[0], keyfile=tls_cert and tls_cert[1])
        if user:
            self.client.username_pw_set(user, password)
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()
        if not self.connected.wait(TIMEOUT):
            raise AssertionError("the subscriber did not connect")

    def _on_connect(self, client, userdata, flags, rc):
        for t in self.topics:
            client.subscribe(t, qos=1)
        # A message to itself marks the subscription as active.
        client.subscribe("ostrelble-test/ready", qos=1)
        client.publish("ostrelble-test/ready", "1", qos=1)

    def _on_message(self, client, userdata, msg):
        if msg.topic == "ostrelble-test/ready":
            self.connected.set()
            return
        with self.lock:
            self.messages.append((msg.topic, msg.payload.decode("utf-8", "replace"), bool(msg.retain)))

    def snapshot(self):
        with self.lock:
            return list(self.messages)

    def on(self, topic):
        return [m for m in self.snapshot() if m[0] == topic]

    def wait_for(self, condition, what, timeout=TIMEOUT):
        wait_until(lambda: condition(self.snapshot()), what, timeout)
        return self.snapshot()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def retained(port, topics=("#",), settle=lambda msgs: True, tls_ca=None):
    """The retained messages a new subscriber gets right away."""
    with Subscriber(port, topics, tls_ca=tls_ca) as sub:
        # Retained messages arrive before the ready marker, which is published after subscribing.
        return [m for m in sub.snapshot() if m[2]]


class Tool:
    """The tool reading standard input through a pipe, so a test decides when
    lines arrive; standard error collected line by line."""

    def __init__(self, argv, env=None):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELBLE_")}
        full_env.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.err_lines = []
        self.out = b""
        self._lock = threading.Lock()
        self._err_thread = threading.Thread(target=self._read_err, daemon=True)
        self._err_thread.start()
        self._out_thread = threading.Thread(target=self._read_out, daemon=True)
        self._out_thread.start()

    def _read_err(self):
        for line in self.proc.stderr:
            with self._lock:
                self.err_lines.append(line.decode("utf-8", "replace"))

    def _read_out(self):
        # As it comes, so a test can wait for output of a run that goes on.
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return
            with self._lock:
                self.out += chunk

    def stderr(self):
        with self._lock:
            return "".join(self.err_lines)

    def bytes_read(self):
        """What the tool has read so far, from every descriptor."""
        with open(f"/proc/{self.proc.pid}/io") as f:
            return int(next(line for line in f if line.startswith("rchar:")).split()[1])

    def send(self, text, wait_read=False):
        """Writes to the tool's input; with wait_read, until the tool has read it."""
        before = self.bytes_read() if wait_read else 0
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()
        if wait_read:
            wait_until(lambda: self.bytes_read() >= before + len(text.encode()), "the tool to read its input")

    def stdout_lines(self):
        """How many lines the tool has written to standard output so far."""
        with self._lock:
            return self.out.count(b"\n")

    def wait_stderr(self, needle, timeout=TIMEOUT):
        wait_until(lambda: needle in self.stderr(), f"'{needle}' on the tool's standard error", timeout)

    def close(self, timeout=TIMEOUT * 2):
        """Closes standard input; returns the exit status."""
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=timeout)
        self._err_thread.join(TIMEOUT)
        self._out_thread.join(TIMEOUT)
        return rc

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)
        self._err_thread.join(TIMEOUT)
        self._out_thread.join(TIMEOUT)
