# SPDX-License-Identifier: MIT
"""The Bluetooth rig: the project's Debian packages against a real Bluetooth
stack (Debian 12's kernel with hci_vhci, bluetoothd 5.66, BlueZ's emulator
btvirt driving virtual LE controllers) in a VM under qemu-system-x86_64.

How a test uses it
------------------
A test file in this folder (test_*.py) holds unittest classes derived from
RigTest. Each class names the scenarios it needs:

    class Scan(rig.RigTest):
        scenarios = ["scan"]              # tests/rig/scenarios/scan.sh
        mode = "plain"                    # or "systemd": PID 1 is systemd

        @classmethod
        def prepare(cls, data):           # optional, on the host, before boot
            rig.write_advertisements(data / "scan", {...})

        def test_it(self):
            r = self.result("scan")       # waits for nothing: the VM has run
            self.assertIn("...", r.text("scan.out"))

and ends with `if __name__ == "__main__": rig.main()`. tests/rig/run runs every
such file in one process, booting one VM per mode for all their scenarios;
`tests/rig/run Scan` only that class's. A new class also goes into the list
in tests/rig/CMakeLists.txt (its ctest entry, label rig). The advertisements
come from reencrypted() (tests/common/advertisement.py's builder: keys and
payloads are real), the key file from write_keys() with @ADDRn@ standing for
controller n's address, which only the VM knows (rig_keys replaces it).

A scenario is a POSIX shell script run as root inside the VM after
tests/rig/vm/lib.sh is sourced (read it: rig_bluetoothd, rig_btvirt,
rig_advertise, rig_wait_for, ...). Its working folder is its own results
folder, shared with the host over 9p: whatever it writes there the host test
reads with result(NAME).file(...). Its data from prepare() is in $RIG_DATA.
Exit status non-zero, or a time-out (RIG_SCENARIO_TIMEOUT, 120 s), fails
every test that asked for it, with the scenario's log and the console shown.
Between scenarios the runner stops what the last one left running.

The VM has no network: -nic none. Results come back over 9p; the serial
console is the log.

The base root and kernel are built once per package list by build-root.sh
(cached in OSTRELBLE_RIG_CACHE, default /var/cache/ostrelble-ci); each run
appends a small second archive with the project's .deb packages (installed
with dpkg at boot) and the tests' scripts.
"""
from __future__ import annotations

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "common"))

CACHE = pathlib.Path(os.environ.get("OSTRELBLE_RIG_CACHE", "/var/cache/ostrelble-ci"))
QEMU = "/usr/bin/qemu-system-x86_64"
# Under software emulation on two busy cores a boot with the packages'
# install takes well under a minute; each scenario has its own time-out.
BOOT_TIMEOUT = float(os.environ.get("OSTRELBLE_RIG_BOOT_TIMEOUT", "600"))
REQUIRE_ALL = os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1"

COMPANY = 0x02E1

# Advertisements for the scenarios, made by the test suite's builder
# (tests/common/advertisement.py, python3-cryptography's AES) from the
# self-check's reference plaintexts and key.
REFERENCE = json.loads((SOURCE / "tests/common/reference_vectors.json").read_text())
KEY_HEX = REFERENCE["key"]
VECTORS = {v["name"]: v for v in REFERENCE["vectors"]}
# What those plaintexts hold (the library's own expectations,
# tests/cli/test_cli.py's ReferenceValues).
SOLAR = {"type": 1, "state_name": "bulk", "battery_voltage_v": 13.24, "battery_current_a": 5.4,
         "yield_today_wh": 1200, "pv_power_w": 340}
BATMON = {"type": 2, "voltage_v": 12.8, "current_a": -2.5, "soc_percent": 85.5, "consumed_ah": -50}
# A legacy advertisement holds 31 bytes: flags (3), the manufacturer data's
# AD header (2) and 26 bytes of it, so 16 of payload: what the records use
# (the reference plaintexts' last bytes are padding).
PAYLOAD = 16


def reencrypted(name, nonce, key_hex=None):
    """Reference plaintext NAME under the test key (or key_hex) with another
    nonce: manufacturer data from the company identifier on."""
    import advertisement

    v = VECTORS[name]
    return advertisement.advertisement(bytes.fromhex(key_hex or KEY_HEX), bytes.fromhex(v["plaintext"])[:PAYLOAD],
                                       record_type=v["record_type"], nonce=nonce, model_id=v["model_id"])


class RigUnavailable(Exception):
    pass


def missing_programs():
    missing = [p for p in (QEMU, "/usr/sbin/debootstrap", "/usr/bin/cpio", "/usr/sbin/chroot")
               if not os.access(p, os.X_OK)]
    if os.geteuid() != 0:
        missing.append("root (debootstrap and chroot build the rig's root)")
    return missing


def base():
    """The cached base root: builds it when its package list changed."""
    CACHE.mkdir(parents=True, exist_ok=True)
    out = subprocess.run(["bash", str(HERE / "build-root.sh"), str(CACHE)], stdout=subprocess.PIPE, text=True)
    if out.returncode != 0:
        raise RigUnavailable("the rig's base root could not be built (see above)")
    return pathlib.Path(out.stdout.strip().splitlines()[-1])


def find_debs():
    """The project's packages: OSTRELBLE_RIG_DEBS, or tests/rig/run's."""
    for d in (os.environ.get("OSTRELBLE_RIG_DEBS"), SOURCE / "build/rig-deb/out"):
        if d and list(pathlib.Path(d).glob("ostrelble_*.deb")):
            return sorted(p for p in pathlib.Path(d).glob("*.deb") if not p.name.startswith("libostrelble-dev"))
    raise RigUnavailable("no ostrelble .deb packages: run tests/rig/run (it builds them), or set OSTRELBLE_RIG_DEBS")


def write_advertisements(folder, ads):
    """ads: {name: manufacturer data bytes from the company identifier on};
    one NAME.hex per entry with the whole AD structure (length, 0xFF, data),
    as btmgmt add-adv -d takes it."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, mfr in ads.items():
        ad = bytes([len(mfr) + 1, 0xFF]) + mfr
        (folder / f"{name}.hex").write_text(ad.hex() + "\n")


def write_keys(path, lines):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(f"{a} {k} {n}\n" for a, k, n in lines))


def _cpio(folder, out):
    names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=folder, check=True, stdout=subprocess.PIPE).stdout
    with open(out, "wb") as f:
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=folder,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gz = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=f)
        cpio.stdout.close()
        cpio.communicate(names)
        gz.wait()
    if cpio.returncode or gz.returncode:
        raise RigUnavailable("cpio failed")


def _kvm_works(base_dir, initrd, work):
    """KVM only where a short probe boot reaches /init; the answer is kept
    per kernel and qemu (a KVM that hangs in the firmware costs the probe's
    time-out once)."""
    if os.environ.get("OSTRELBLE_RIG_ACCEL") in ("tcg", "kvm"):
        return os.environ["OSTRELBLE_RIG_ACCEL"] == "kvm"
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    qemu_version = subprocess.run([QEMU, "--version"], stdout=subprocess.PIPE, text=True).stdout.split("\n")[0]
    mark = base_dir / ("kvm-probe-" + qemu_version.split()[-1].strip("()").replace("/", "_"))
    if mark.exists():
        return mark.read_text().strip() == "yes"
    console = work / "probe.console"
    cmd = _qemu_command(base_dir, initrd, console, None, "rdinit=/rig/probe", kvm=True)
    ok = False
    try:
        p = subprocess.run(cmd, timeout=15, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok = p.returncode == 0 and "rig-probe-ok" in console.read_text(errors="replace")
    except subprocess.TimeoutExpired:
        ok = False
    mark.write_text("yes\n" if ok else "no\n")
    return ok


def _qemu_command(base_dir, initrd, console, share, append, kvm):
    cmd = [QEMU, "-nodefaults", "-no-reboot", "-display", "none", "-m", "1024", "-smp", "2",
           "-accel", "kvm" if kvm else "tcg", "-cpu", "host" if kvm else "max",
           "-kernel", str(base_dir / "vmlinuz"), "-initrd", str(initrd),
           "-append", f"console=ttyS0 panic=-1 loglevel=4 {append}",
           "-serial", f"file:{console}", "-nic", "none"]
    if share is not None:
        cmd += ["-virtfs", f"local,path={share},mount_tag=rigout,security_model=none,id=rigout"]
    return cmd


class Result:
    """What one scenario left in its results folder."""

    def __init__(self, name, folder, console):
        self.name = name
        self.folder = pathlib.Path(folder)
        self.console = console

    def file(self, name):
        return self.folder / name

    def text(self, name):
        p = self.folder / name
        return p.read_text(errors="replace") if p.exists() else ""

    def lines(self, name):
        return self.text(name).splitlines()

    def json_lines(self, name):
        return [json.loads(line) for line in self.lines(name) if line.startswith("{")]

    @property
    def status(self):
        t = self.text("status").strip()
        return int(t) if t else None

    def log(self):
        """The scenario's own log and every *.err/*.log it wrote, then the
        console's tail: what a failing test shows."""
        parts = []
        if self.folder.exists():
            for p in sorted(self.folder.iterdir()):
                if p.suffix in (".log", ".err") or p.name == "trace":
                    parts.append(f"--- {p.name} ---\n{p.read_text(errors='replace')[-6000:]}")
        parts.append("--- console (tail) ---\n" + "\n".join(self.console.splitlines()[-60:]))
        return "\n".join(parts)


class Boot:
    """One VM run of scenarios in a mode; results by scenario name."""

    def __init__(self, mode, scenarios, prepares):
        self.mode = mode
        self.scenarios = scenarios
        self.results = {}
        self.seconds = 0.0
        self.error = None
        self.work = None
        self.kept = False
        self.console = ""
        self._prepares = prepares

    def run(self, keep=None):
        t0 = time.monotonic()
        try:
            self._run(keep)
        except RigUnavailable as e:
            self.error = str(e)
        self.seconds = time.monotonic() - t0

    def _run(self, keep):
        t0 = time.monotonic()
        base_dir = base()
        t_base = time.monotonic() - t0
        debs = find_debs()
        work = pathlib.Path(keep or tempfile.mkdtemp(prefix="ostrelble-rig-"))
        work.mkdir(parents=True, exist_ok=True)
        run_root = work / "run-root"
        shutil.rmtree(run_root, ignore_errors=True)
        (run_root / "rig/debs").mkdir(parents=True)
        for d in debs:
            shutil.copy(d, run_root / "rig/debs")
        shutil.copytree(HERE / "vm", run_root / "rig/vm")
        shutil.copytree(HERE / "scenarios", run_root / "rig/scenarios")
        data = run_root / "rig/data"
        data.mkdir()
        for prepare in self._prepares:
            prepare(data)
        (run_root / "rig/scenarios.list").write_text("".join(s + "\n" for s in self.scenarios))
        (run_root / "rig/mode").write_text(self.mode + "\n")
        for script in (run_root / "rig/vm").iterdir():
            script.chmod(0o755)
        # The probe's init, for the KVM check.
        (run_root / "rig/probe").write_text("#!/bin/sh\necho rig-probe-ok >/dev/console\necho o >/proc/sysrq-trigger\n")
        (run_root / "rig/probe").chmod(0o755)
        (run_root / "etc").mkdir()
        (run_root / "etc/hosts").write_text("127.0.0.1 localhost\n::1 localhost\n127.0.1.1 rig\n")
        if self.mode == "systemd":
            self._systemd_files(run_root)
        run_cpio = work / "run.cpio.gz"
        _cpio(run_root, run_cpio)
        initrd = work / "initrd"
        with open(initrd, "wb") as out:
            for part in (base_dir / "base.cpio.gz", run_cpio):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out, 1 << 20)
        share = work / "out"
        shutil.rmtree(share, ignore_errors=True)
        share.mkdir()
        share.chmod(0o777)
        t1 = time.monotonic()
        kvm = _kvm_works(base_dir, initrd, work)
        t_probe = time.monotonic() - t1
        console = work / "console.log"
        init = "rdinit=/lib/systemd/systemd systemd.show_status=0" if self.mode == "systemd" else "rdinit=/rig/vm/init"
        cmd = _qemu_command(base_dir, initrd, console, share, init, kvm)
        print(f"rig: booting {self.mode} ({'kvm' if kvm else 'tcg'}) for {' '.join(self.scenarios)}; "
              f"files in {work}", file=sys.stderr, flush=True)
        t2 = time.monotonic()
        try:
            subprocess.run(cmd, timeout=BOOT_TIMEOUT, stdin=subprocess.DEVNULL, check=False)
        except subprocess.TimeoutExpired:
            pass
        print(f"rig: base {t_base:.0f} s, archives {t1 - t0 - t_base:.0f} s, KVM probe {t_probe:.0f} s, "
              f"VM {time.monotonic() - t2:.0f} s", file=sys.stderr, flush=True)
        text = console.read_text(errors="replace") if console.exists() else ""
        for s in self.scenarios:
            self.results[s] = Result(s, share / s, text)
        self.console = text
        if not (share / "done").exists():
            self.error = "the VM did not finish its scenarios in time"
        self.work = work
        self.kept = bool(keep)

    @staticmethod
    def _systemd_files(run_root):
        """PID 1 is systemd: the scenarios run as a unit once the system is
        up; no getty cuts the console (their vhangup would)."""
        etc = run_root / "etc"
        (etc / "systemd/system/multi-user.target.wants").mkdir(parents=True, exist_ok=True)
        for unit in ("serial-getty@ttyS0.service", "getty@tty1.service", "getty.target",
                     "systemd-timesyncd.service", "apt-daily.timer", "apt-daily-upgrade.timer"):
            (etc / "systemd/system" / unit).symlink_to("/dev/null")
        (etc / "systemd/system/rig.service").write_text(
            "[Unit]\nDescription=the rig's scenarios\nAfter=dbus.service\n"
            "[Service]\nType=oneshot\nExecStart=/rig/vm/init\nStandardOutput=journal+console\n"
            "StandardError=journal+console\nTimeoutStartSec=infinity\n")
        (etc / "systemd/system/multi-user.target.wants/rig.service").symlink_to("/etc/systemd/system/rig.service")
        (etc / "hostname").write_text("rig\n")
        (etc / "machine-id").write_text("")


class RigTest(unittest.TestCase):
    """A test of what one or more scenarios left; see the module's text."""

    scenarios: list[str] = []
    mode = "plain"
    boots: dict[str, Boot] = {}

    @classmethod
    def prepare(cls, data):
        pass

    def result(self, name):
        boot = RigTest.boots.get(self.mode)
        if boot is None or boot.error:
            self.fail(f"rig: {boot.error if boot else 'not booted'}\n" + (boot.console[-4000:] if boot else ""))
        r = boot.results[name]
        if r.status != 0:
            self.fail(f"scenario {name} ended with status {r.status}\n{r.log()}")
        return r

    def check(self, condition, message, r):
        """assertTrue with the scenario's log shown when it fails."""
        if not condition:
            self.fail(f"{message}\n{r.log()}")


def _classes(modules):
    found = []
    for m in modules:
        for v in vars(m).values():
            if isinstance(v, type) and issubclass(v, RigTest) and v is not RigTest and v.scenarios:
                found.append(v)
    return list(dict.fromkeys(found))  # a class imported elsewhere too runs once


def run(modules, names=(), keep=None):
    """Boots once per mode for the selected classes' scenarios, then runs
    their tests. Returns the process exit status (77: rig unavailable)."""
    classes = _classes(modules)
    if names:
        classes = [c for c in classes if c.__name__ in names]
        unknown = set(names) - {c.__name__ for c in classes}
        if unknown:
            print(f"rig: no such test class: {' '.join(sorted(unknown))}", file=sys.stderr)
            return 2
    missing = missing_programs()
    if missing:
        print(f"rig: missing {', '.join(missing)}", file=sys.stderr)
        return 1 if REQUIRE_ALL else 77
    for mode in ("plain", "systemd"):
        chosen = [c for c in classes if c.mode == mode]
        scenarios = list(dict.fromkeys(s for c in chosen for s in c.scenarios))
        if not scenarios:
            continue
        boot = Boot(mode, scenarios, [c.prepare for c in chosen])
        boot.run(keep=(pathlib.Path(keep) / mode) if keep else None)
        RigTest.boots[mode] = boot
        print(f"rig: {mode} boot with {len(scenarios)} scenarios: {boot.seconds:.0f} s", file=sys.stderr, flush=True)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in classes)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    for boot in RigTest.boots.values():
        if boot.work and not boot.kept:
            if result.wasSuccessful():
                shutil.rmtree(boot.work, ignore_errors=True)
            else:
                print(f"rig: the {boot.mode} boot's files are kept in {boot.work}", file=sys.stderr)
    return 0 if result.wasSuccessful() else 1


def main():
    """test_X.py [--keep DIR] [TestClass ...]: this file's classes."""
    args = sys.argv[1:]
    keep = None
    if args[:1] == ["--keep"]:
        keep, args = args[1], args[2:]
    sys.exit(run([sys.modules["__main__"]], args, keep))
