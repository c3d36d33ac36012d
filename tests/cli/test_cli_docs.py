#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The manual page and the bash completion the build made from --help:
every option --help lists is documented and completed, and nothing else.

    test_cli_docs.py TOOL DOCS_DIR GROUP

The options --help lists are read here with a plain pattern of their own,
not with the generator's parser. groff and bash are outside programs: a test
that misses one exits 77 (fails under OSTRELBLE_TESTS_REQUIRE_ALL=1)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import cli_docs  # noqa: E402

TOOL = DOCS = ""
SKIP = 77


def need(program: str) -> str:
    path = shutil.which(program, path="/usr/bin:/bin")
    if path is None:
        print(f"{program} not found", file=sys.stderr)
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else SKIP)
    return path


def help_text(*command: str) -> str:
    return subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, check=True).stdout


def entry_lines(block: str, pattern: str) -> list[str]:
    """The lines of an indented list that start an entry: those at its
    smallest indent (deeper ones continue the entry above)."""
    lines = [x for x in block.splitlines() if re.match(pattern, x)]
    least = min((len(x) - len(x.lstrip()) for x in lines), default=0)
    return [x for x in lines if len(x) - len(x.lstrip()) == least]


def commands() -> list[str]:
    # The command list: indented names under a "...ommands:" heading.
    text = help_text()
    block = re.search(r"^\w*ommands:\n((?:[ \t]+\S.*\n?)+)", text, re.M | re.I)
    assert block, text
    return [x.split()[0] for x in entry_lines(block.group(1), r"^\s+[a-z]")]


def listed_options(*command: str) -> set[str]:
    """Every -x and --name at the head of an indented option line of --help."""
    found = set()
    for line in entry_lines(help_text(*command), r"^\s+-"):
        head = re.split(r"\s{2,}|\s(?:Excludes|Needs):", line.strip())[0]
        found |= set(re.findall(r"(?<![\w-])(-{1,2}[A-Za-z0-9][\w-]*)", head))
    return found


class ManualPage(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(DOCS, "ostrelble.1"), encoding="utf-8") as f:
            self.page = f.read()

    def test_documents_every_option_of_every_command(self):
        listed = listed_options()
        for command in commands():
            listed |= listed_options(command)
            self.assertIn(f'.SS "ostrelble {command}"', self.page)
        self.assertGreater(len(listed), 10)
        self.assertEqual(cli_docs.documented_options(self.page), listed)

    def test_renders_without_warnings(self):
        groff = need("groff")
        done = subprocess.run([groff, "-man", "-ww", "-z", "-t"], input=self.page, capture_output=True, text=True,
                              env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_hand_written_sections_are_there(self):
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "ENVIRONMENT", '"EXIT STATUS"', "EXAMPLES"):
            self.assertRegex(self.page, rf"(?m)^\.SH {section}$")
        self.assertNotIn("@", re.sub(r"\S+@\S+", "", self.page))  # no placeholder left


class Completion(unittest.TestCase):
    def complete(self, *words: str, cwd: str | None = None) -> list[str]:
        """COMPREPLY for a command line whose last word is being typed."""
        bash = need("bash")
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ostrelble;'
                  ' printf "%s\\n" "${COMPREPLY[@]}"')
        done = subprocess.run([bash, "--norc", "-O", "extglob", "-c", script, "bash",
                               os.path.join(DOCS, "ostrelble.bash"), *words],
                              capture_output=True, text=True, check=True, cwd=cwd)
        return sorted(x for x in done.stdout.splitlines() if x)

    def test_commands_and_their_options(self):
        self.assertEqual(self.complete("ostrelble", ""), sorted(commands()))
        self.assertEqual(self.complete("ostrelble", "dec"), ["decode"])
        for command in commands():
            with self.subTest(command=command):
                self.assertEqual(set(self.complete("ostrelble", command, "-")), listed_options(command))

    def test_file_arguments_complete_file_names(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("keys.txt", "capture.pcap"):
                open(os.path.join(d, name), "w").close()
            self.assertEqual(self.complete("ostrelble", "decode", "--keys", "ke", cwd=d), ["keys.txt"])
            self.assertEqual(self.complete("ostrelble", "decode", "--raw", "--file", "", cwd=d),
                             ["capture.pcap", "keys.txt"])
            # A word that is not an option's argument offers no file names.
            self.assertEqual(self.complete("ostrelble", "decode", "ke", cwd=d), [])
            self.assertEqual(self.complete("ostrelble", "decode", "--keys", "keys.txt", "--js", cwd=d), ["--json"])

    def test_an_adapter_completes_all_and_the_controllers_there_are(self):
        # The machine's own controllers, as the completion lists them.
        here = sorted(os.listdir("/sys/class/bluetooth")) if os.path.isdir("/sys/class/bluetooth") else []
        for command in ("scan", "devices"):
            with self.subTest(command=command):
                self.assertEqual(self.complete("ostrelble", command, "--adapter", ""), sorted(["all"] + here))
                self.assertEqual(self.complete("ostrelble", command, "--adapter", "a"), ["all"])

    def test_an_argument_of_a_few_words_completes_them(self):
        self.assertEqual(self.complete("ostrelble", "decode", "--form", ""), ["ad", "auto", "mfr", "mfr-no-company"])
        self.assertEqual(self.complete("ostrelble", "decode", "--raw", "--form", "mfr-"), ["mfr-no-company"])
        with open(os.path.join(DOCS, "_ostrelble"), encoding="utf-8") as f:
            self.assertIn(":form:(auto mfr mfr-no-company ad)'", f.read())

    def test_zsh_completion_parses_and_names_every_option(self):
        zsh = need("zsh")
        path = os.path.join(DOCS, "_ostrelble")
        done = subprocess.run([zsh, "-n", path], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for command in commands():
            self.assertIn(f"'{command}:", text)
            for option in listed_options(command):
                self.assertRegex(text, rf"[{{,'*]{re.escape(option)}[\[,}}]")


class HelpForms(unittest.TestCase):
    """The parser on the forms --help may take: CLI11's and Debian's."""

    def test_cli11_form(self):
        h = cli_docs.parse_help(
            "Decodes things.\nUsage: decode [OPTIONS] [AD...]\n\nPositionals:\n  AD ...   Hex\n\nOptions:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --quiet Excludes: --verbose No summary\n"
            "  --json                      JSON Lines: one object\n"
            "  --max-devices N:INT in [1 - 1000000]=1024\n"
            "                              Devices remembered\n"
            "  --key [ADDRESS=]KEY ...     A key\n\n\nMQTT:\n"
            "  --mqtt-topic PREFIX=ostrelble\n                              Topic prefix\n\n"
            "Examples:\n  decode --json\n")
        opts = {o.names[-1]: o for group in h.groups.values() for o in group}
        self.assertEqual(list(h.groups), ["Options", "MQTT"])
        self.assertEqual([(o.names, o.argument, o.default, o.repeat, o.text) for o in opts.values()], [
            (["-h", "--help"], "", "", False, "Print this help message and exit"),
            (["--quiet"], "", "", False, "No summary"),
            (["--json"], "", "", False, "JSON Lines: one object"),
            (["--max-devices"], "N", "1024", False, "Devices remembered"),
            (["--key"], "[ADDRESS=]KEY", "", True, "A key"),
            (["--mqtt-topic"], "PREFIX", "ostrelble", False, "Topic prefix"),
        ])
        self.assertEqual(h.positionals, [("AD ...", "Hex")])
        self.assertEqual(h.prose, ["Examples:", "  decode --json"])

    def test_description_below_the_name(self):
        h = cli_docs.parse_help(
            "Usage: ostrelble COMMAND [OPTIONS] ...\nDecodes things.\n\nOptions:\n  --version\n      Print the version\n"
            "  -h, --help\n      Print this help and exit\n\nCommands:\n  decode\n      Decode ads\n  devices\n"
            "      List the devices heard: addresses,\n      signal, key check\n\n"
            "Arguments:\n  AD...\n      Ads in hex\n\nOptions:\n  --quiet\n      No summary; not with\n      --verbose\n"
            "  --heartbeat SECONDS\n      Re-emit (implies\n      --changes)\n")
        self.assertEqual(h.summary, "Decodes things.")
        self.assertEqual(h.commands, [("decode", "Decode ads"), ("devices", "List the devices heard: addresses, signal, key check")])
        self.assertEqual(h.positionals, [("AD...", "Ads in hex")])
        self.assertEqual([(o.names, o.argument, o.text) for o in h.groups["Options"]], [
            (["--version"], "", "Print the version"), (["-h", "--help"], "", "Print this help and exit"),
            (["--quiet"], "", "No summary; not with --verbose"), (["--heartbeat"], "SECONDS", "Re-emit (implies --changes)")])

    def test_debian_form(self):
        h = cli_docs.parse_help(
            "Usage: ostrelble decode [OPTIONS]... [ADVERTISEMENT]...\nDecode advertisements.\n\nOptions:\n"
            "  -k, --key=[ADDRESS=]KEY   advertisement key\n"
            "      --keys=FILE           file of keys\n"
            "      --gateway-id=ID       this gateway's name\n"
            "  -h, --help                display this help and exit\n\n"
            "Commands:\n  decode   Decode\n  devices  List devices\n")
        opts = [(o.names, o.argument, o.takes_file) for g in h.groups.values() for o in g]
        self.assertEqual(opts, [(["-k", "--key"], "[ADDRESS=]KEY", False), (["--keys"], "FILE", True),
                                (["--gateway-id"], "ID", False), (["-h", "--help"], "", False)])
        self.assertEqual([c for c, _ in h.commands], ["decode", "devices"])


if __name__ == "__main__":
    TOOL, DOCS, group = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0], group], verbosity=1)
