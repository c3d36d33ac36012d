#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The tool's manual page and shell completion, made from its own --help.

    cli_docs.py --tool TOOL [--emulator CMD] --template docs/ostrelble.1.in
                --version V --date YYYY-MM-DD --man OUT.1 --bash OUT [--zsh OUT]

Every command the main --help lists is asked for its --help; options, their
arguments and groups come from there, so a new option shows up in the page
and in the completion without anyone writing it twice. What --help does not
say (files, environment, exit status, examples) is in the template.
"""
from __future__ import annotations

import argparse
import gzip
import re
import subprocess
import sys
from dataclasses import dataclass, field

# An option line: indented, then -x or --name (comma separated, Debian style
# "-k, --key=ARG" too), then what is left of the line.
OPTION_LINE = re.compile(r"^(\s{1,12})(-{1,2}[A-Za-z0-9][^\s,=]*(?:=\S+)?(?:,\s*-{1,2}[A-Za-z0-9][^\s,=]*(?:=\S+)?)*)(.*)$")
COMMAND_LINE = re.compile(r"^\s{1,12}([a-z][a-z0-9-]*)(?:\s{2,}(.*))?$")
HEADER_LINE = re.compile(r"^([A-Za-z][A-Za-z0-9 /-]*):\s*$")
# CLI11 puts "Excludes: --x" or "Needs: --y" between an option and its text.
RELATIONS = re.compile(r"\s*\b(?:Excludes|Needs|Requires):(?:\s+-{1,2}[A-Za-z0-9][\w-]*)+")
FILE_ARGUMENT = re.compile(r"FILE|PATH|DIR")
# Options whose argument is a Bluetooth adapter: its name (what the kernel
# lists in /sys/class/bluetooth) or all.
ADAPTER_OPTIONS = {"--adapter"}


@dataclass
class Option:
    names: list[str]
    argument: str = ""
    default: str = ""
    repeat: bool = False
    text: str = ""
    choices: list[str] = field(default_factory=list)  # CLI11's ":{a,b}": the only values taken

    @property
    def takes_file(self) -> bool:
        return bool(FILE_ARGUMENT.search(self.argument))


@dataclass
class Help:
    summary: str = ""
    usage: str = ""
    groups: dict[str, list[Option]] = field(default_factory=dict)
    positionals: list[tuple[str, str]] = field(default_factory=list)
    commands: list[tuple[str, str]] = field(default_factory=list)
    prose: list[str] = field(default_factory=list)


def split_argument(arg: str) -> tuple[str, str, bool]:
    """'N:INT in [1 - 10]=5 ...' -> ('N', '5', True): CLI11's TYPE[:CHECK][=DEFAULT] [...]."""
    arg = arg.strip()
    repeat = arg.endswith("...")
    arg = arg.removesuffix("...").strip()
    default = ""
    m = re.search(r"=([^\]=\s]*)$", arg)  # not the = of "[ADDRESS=]KEY"
    if m:
        default, arg = m.group(1), arg[: m.start()]
    return arg.split(":", 1)[0].strip(), default, repeat


def parse_option(match: re.Match[str]) -> Option:
    names, argument = [], ""
    for name in re.split(r",\s*", match.group(2)):
        name, _, arg = name.partition("=")
        names.append(name)
        argument = argument or arg
    rest = match.group(3)
    relation = RELATIONS.search(rest)
    if relation:
        # "--quiet Excludes: --verbose Text": the argument before, the text after.
        head, text = rest[: relation.start()].strip(), rest[relation.end():].strip()
    elif argument or re.match(r"\s{2,}|\s*$", rest):
        head, text = "", rest.strip()
    else:
        # One space: the argument runs to the next gap of two.
        head, _, text = rest.strip().partition("  ")
    name, default, repeat = split_argument(argument or head) if (argument or head) else ("", "", False)
    choices = re.search(r":\{([^}]*)\}", argument or head)
    return Option(names=names, argument=name, default=default, repeat=repeat, text=text.strip(),
                  choices=choices.group(1).split(",") if choices else [])


def is_list_section(header: str) -> bool:
    return header.lower().endswith(("commands", "positionals", "arguments"))


def parse_help(text: str) -> Help:
    out = Help()
    lines = text.splitlines()
    i = 0
    summary = []
    while i < len(lines) and not lines[i].startswith("Usage:"):
        if lines[i].strip():
            summary.append(lines[i].strip())
        i += 1
    if i < len(lines):
        out.usage = lines[i].split(":", 1)[1].strip()
        i += 1
    # Debian's form: the usage line first, then what the command does.
    while not summary and i < len(lines) and lines[i].strip() and not HEADER_LINE.match(lines[i]):
        summary.append(lines[i].strip())
        i += 1
    out.summary = " ".join(summary)
    section = ""
    # An entry of a section: its first line at the section's indent, more
    # deeply indented lines go on its text (CLI11's wide column, or a
    # description on the lines below the name).
    base = -1
    current: list[str] | Option | None = None
    for k in range(i, len(lines)):
        line = lines[k]
        header = HEADER_LINE.match(line)
        if header:
            following = next((x for x in lines[k + 1:] if x.strip()), "")
            if is_list_section(header.group(1)) or OPTION_LINE.match(following):
                section, current, base = header.group(1), None, -1
                continue
        if not line.strip():
            section, current = "", None
            out.prose.append("")
            continue
        if not section:
            out.prose.append(line)
            continue
        indent = len(line) - len(line.lstrip())
        if base < 0:
            base = indent
        option = OPTION_LINE.match(line)
        # Deeper but with a text of its own: GNU's long option without a short one.
        own_text = option is not None and re.search(r"\S\s{2,}\S", line.strip()) is not None
        if current is not None and indent > base and not own_text:
            if isinstance(current, Option):
                current.text = (current.text + " " + line.strip()).strip()
            else:
                current[1] = (current[1] + " " + line.strip()).strip()
            continue
        command = COMMAND_LINE.match(line)
        if option and not is_list_section(section):
            current = parse_option(option)
            out.groups.setdefault(section, []).append(current)
        elif section.lower().endswith("commands") and command:
            current = [command.group(1), (command.group(2) or "").strip()]
            out.commands.append(current)
        elif is_list_section(section):
            name, _, what = line.strip().partition("  ")
            current = [name.strip(), what.strip()]
            out.positionals.append(current)
        else:
            current = None
            out.prose.append(line)
    out.commands = [(c[0], c[1]) for c in out.commands]
    out.positionals = [(p[0], p[1]) for p in out.positionals]
    while out.prose and not out.prose[0].strip():
        out.prose.pop(0)
    while out.prose and not out.prose[-1].strip():
        out.prose.pop()
    # Runs of blank lines are one paragraph break.
    out.prose = [x for k, x in enumerate(out.prose) if x.strip() or (k and out.prose[k - 1].strip())]
    return out


def run_help(tool: list[str], command: list[str]) -> str:
    done = subprocess.run(tool + command + ["--help"], capture_output=True, text=True,
                          env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}, timeout=120)
    if done.returncode != 0:
        sys.exit(f"cli_docs: {' '.join(command + ['--help'])} exited {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def collect(tool: list[str]) -> tuple[Help, dict[str, Help]]:
    main = parse_help(run_help(tool, []))
    if not main.commands:
        sys.exit("cli_docs: the main --help lists no commands (no 'Commands:' or 'Subcommands:' section)")
    return main, {name: parse_help(run_help(tool, [name])) for name, _ in main.commands}


# Manual page ------------------------------------------------------------------

def roff(text: str) -> str:
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in ".'" else text


def option_head(o: Option) -> str:
    names = ", ".join("\\fB" + roff(n) + "\\fR" for n in o.names)
    if o.argument:
        names += " \\fI" + roff(o.argument) + "\\fR"
    return names + (" ..." if o.repeat else "")


def option_entry(o: Option) -> list[str]:
    text = o.text or "(no description)"
    if o.default:
        text += f" (default: {o.default})"
    return [".TP", option_head(o), roff(text)]


def prose(lines: list[str]) -> list[str]:
    """Footer text: paragraphs as text, indented lines as they stand."""
    out: list[str] = []
    literal = False
    for line in lines:
        if not line.strip():
            if literal:
                out.append(".fi")
                literal = False
            out.append(".PP")
            continue
        if line.startswith(" "):
            if not literal:
                out += [".PP", ".nf", ".RS 4"] if out and out[-1] != ".PP" else [".nf", ".RS 4"]
                literal = True
            out.append(roff(line[2:] if line.startswith("  ") else line.lstrip()))
            continue
        if literal:
            out += [".RE", ".fi"]
            literal = False
        out.append(roff(line))
    if literal:
        out += [".RE", ".fi"]
    return [line for k, line in enumerate(out) if not (line == ".PP" and (k == 0 or out[k - 1] == ".PP"))]


def fix_literal_blocks(lines: list[str]) -> list[str]:
    # A blank line inside a literal block closes it: .RE before .fi.
    out: list[str] = []
    depth = 0
    for line in lines:
        if line == ".RS 4":
            depth += 1
        elif line == ".RE":
            depth -= 1
        elif line == ".fi" and depth > 0 and (not out or out[-1] != ".RE"):
            out.append(".RE")
            depth -= 1
        out.append(line)
    return out


def shared_groups(commands: dict[str, Help]) -> dict[str, list[str]]:
    """Named option groups (MQTT, ...) beyond a command's plain Options: one section each."""
    where: dict[str, list[str]] = {}
    for name, h in commands.items():
        for group in h.groups:
            if group.lower() not in ("options", "flags"):
                where.setdefault(group, []).append(name)
    return where


def section_title(group: str) -> str:
    title = group.upper()
    return roff(title if title.endswith("OPTIONS") else title + " OPTIONS")


def man_page(template: str, version: str, date: str, main: Help, commands: dict[str, Help]) -> str:
    synopsis = []
    for name, h in commands.items():
        usage = re.sub(r"^(?:ostrelble\s+)?" + re.escape(name) + r"\s*", "", h.usage)
        synopsis += [".B ostrelble " + roff(name), roff(usage), ".br"]
    synopsis += [".B ostrelble", "\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR"]

    groups = shared_groups(commands)
    body = [".SH OPTIONS", "Before a command:"]
    body += [line for options in main.groups.values() for o in options for line in option_entry(o)]
    body += [".SH COMMANDS"]
    for name, h in commands.items():
        body += [".SS " + "\"ostrelble " + roff(name) + "\"", roff(h.summary), ".PP", "Usage: \\fBostrelble "
                 + roff(name) + "\\fR " + roff(re.sub(r"^(?:ostrelble\s+)?" + re.escape(name) + r"\s*", "", h.usage))]
        for arg, what in h.positionals:
            body += [".TP", "\\fI" + roff(arg) + "\\fR", roff(what)]
        for group, options in h.groups.items():
            if group in groups:
                continue
            body += [o for opt in options for o in option_entry(opt)]
        for group in groups:
            if name in groups[group]:
                body += [".PP", f"The options of \\fB{section_title(group)}\\fR below apply too."]
        if h.prose:
            body += [".PP"] + prose(h.prose)
    for group, names in groups.items():
        body += [f".SH \"{section_title(group)}\"",
                 "For " + ", ".join(f"\\fBostrelble {roff(n)}\\fR" for n in names) + "."]
        seen: set[str] = set()
        for name in names:
            for o in commands[name].groups[group]:
                if o.names[-1] not in seen:
                    seen.add(o.names[-1])
                    body += option_entry(o)

    page = template
    for key, value in (("@VERSION@", version), ("@DATE@", date), ("@SUMMARY@", roff(main.summary)),
                       ("@SYNOPSIS@", "\n".join(synopsis)), ("@COMMANDS@", "\n".join(fix_literal_blocks(body)))):
        page = page.replace(key, value)
    return page


# Shell completion -------------------------------------------------------------

def all_options(h: Help) -> list[Option]:
    return [o for options in h.groups.values() for o in options]


def bash_completion(main: Help, commands: dict[str, Help]) -> str:
    top = " ".join(n for o in all_options(main) for n in o.names)
    cases = []
    for name, h in commands.items():
        opts = " ".join(n for o in all_options(h) for n in o.names)
        files = "|".join(n for o in all_options(h) if o.takes_file for n in o.names)
        args = "|".join(n for o in all_options(h) if o.argument and not o.takes_file for n in o.names)
        case = f"        {name})\n            opts='{opts}'\n"
        case += f"            files='{files}'\n            args='{args}'\n"
        choices = [(o, " ".join(o.choices)) for o in all_options(h) if o.choices]
        if choices:  # an option that takes one of a few words offers them
            case += "            case $prev in\n"
            for o, words in choices:
                case += (f"            {'|'.join(o.names)}) COMPREPLY=($(compgen -W '{words}' -- \"$cur\"));"
                         " return 0 ;;\n")
            case += "            esac\n"
        case += "            ;;"
        cases.append(case)
    return f"""# SPDX-License-Identifier: MIT
# bash completion for ostrelble, made from its --help by scripts/cli_docs.py.
_ostrelble()
{{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    local command='' opts='' files='' args='' i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${{COMP_WORDS[i]}} in
        -*) ;;
        *) command=${{COMP_WORDS[i]}}; break ;;
        esac
    done
    case $command in
{chr(10).join(cases)}
        '')
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '{top}' -- "$cur"))
            else
                COMPREPLY=($(compgen -W '{" ".join(n for n, _ in main.commands)}' -- "$cur"))
            fi
            return 0
            ;;
        *) return 0 ;;
    esac
    # An option's argument: an adapter, a file name, or nothing to offer.
    if [[ $prev == @({"|".join(sorted(ADAPTER_OPTIONS))}) ]]; then
        COMPREPLY=($(compgen -W "all $(ls /sys/class/bluetooth 2>/dev/null)" -- "$cur"))
        return 0
    fi
    if [[ -n $files && $prev == @($files) ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    if [[ -n $args && $prev == @($args) ]]; then
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    fi
    return 0
}}
complete -F _ostrelble ostrelble
"""


def zsh_completion(main: Help, commands: dict[str, Help]) -> str:
    def zsh_entry(o: Option) -> str:
        text = re.split(r"; |\. ", o.text)[0]
        text = text if len(text) <= 70 else text[:67].rsplit(" ", 1)[0] + "..."
        text = text.replace("[", "(").replace("]", ")").replace("\\", "").replace("'", "'\\''")
        if len(o.names) > 1:
            head = "'(" + " ".join(o.names) + ")'{" + ",".join(o.names) + "}'"
        else:
            head = "'" + ("*" if o.repeat else "") + o.names[0]
        arg = ""
        if o.argument:
            message = re.sub(r"\[[^\]]*\]", "", o.argument).lower() or "value"
            action = "_files" if o.takes_file else f"({' '.join(o.choices)})" if o.choices else " "
            if set(o.names) & ADAPTER_OPTIONS:
                action = "{compadd all /sys/class/bluetooth/*(N:t)}"
            arg = f":{message}:{action}"
        return f"{head}[{text}]{arg}'"

    cmds = "\n".join(f"        '{n}:{re.sub(chr(39), ' ', d)}'" for n, d in main.commands)
    cases = "\n".join(f"        ({n})\n            _arguments -s \\\n                "
                      + " \\\n                ".join(zsh_entry(o) for o in all_options(h)) + "\n            ;;"
                      for n, h in commands.items())
    return f"""#compdef ostrelble
# SPDX-License-Identifier: MIT
# zsh completion for ostrelble, made from its --help by scripts/cli_docs.py.
local -a commands
commands=(
{cmds}
)
if (( CURRENT == 2 )); then
    _describe command commands
    return
fi
case $words[2] in
{cases}
esac
"""


# Check ------------------------------------------------------------------------

def documented_options(page: str) -> set[str]:
    """Every option the page names in a .TP head, read back from roff."""
    found: set[str] = set()
    lines = page.splitlines()
    for k, line in enumerate(lines[:-1]):
        if line == ".TP":
            found |= {n.replace("\\-", "-") for n in re.findall(r"\\fB((?:\\-){1,2}[A-Za-z0-9][\w\\-]*)\\fR", lines[k + 1])}
    return found


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator", default="", help="run the tool through this (a cross build's qemu; commas between words)")
    ap.add_argument("--template")
    ap.add_argument("--version", default="")
    ap.add_argument("--date", default="")
    ap.add_argument("--man")
    ap.add_argument("--man-gz", help="also the page compressed as Debian wants it (gzip -9n)")
    ap.add_argument("--bash")
    ap.add_argument("--zsh")
    a = ap.parse_args()
    tool = [x for x in a.emulator.split(",") if x] + [a.tool]
    main_help, commands = collect(tool)
    if a.man:
        with open(a.template, encoding="utf-8") as f:
            template = f.read()
        with open(a.man, "w", encoding="utf-8") as f:
            f.write(man_page(template, a.version, a.date, main_help, commands))
        if a.man_gz:
            with open(a.man, "rb") as f, open(a.man_gz, "wb") as raw:
                # No name, no time: the same page packs to the same bytes.
                with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as z:
                    z.write(f.read())
    if a.bash:
        with open(a.bash, "w", encoding="utf-8") as f:
            f.write(bash_completion(main_help, commands))
    if a.zsh:
        with open(a.zsh, "w", encoding="utf-8") as f:
            f.write(zsh_completion(main_help, commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
