"""The bash completion of chassisroute: the completion function called as bash calls it (the
line up to the cursor, and the word bash replaces, which ends at the last ':' or '>' of
COMP_WORDBREAKS), and a few completions typed into an interactive bash on a terminal."""

import os
import pty
import re
import select
import subprocess
import time
from pathlib import Path
from typing import List

import pytest

COMPLETION = Path(__file__).resolve().parents[1] / "chassisroute.bash-completion"
COMMANDS = ["set", "clear", "clear-all", "resume", "run", "show", "log", "power-cycle", "codes",
            "help", "routes", "reserve", "release", "watch", "reload", "web", "allocate", "free",
            "lease"]
OPTIONS = ["--chassis", "--sim", "--service", "--client", "--direct", "--force", "--lease",
           "--lease-id", "--help", "--version", "--"]
# --version stands alone: after a command it is not offered.
COMMAND_OPTIONS = [option for option in OPTIONS if option != "--version"]
LINES = [str(line) for line in range(8)]


@pytest.fixture
def registry(tmp_path: Path) -> Path:
    """A registry stand-in naming two system-module libraries."""
    for manufacturer, model in (("Quorvane", "7730"), ("Acme", "9")):
        key = tmp_path / "SOFTWARE" / "PXISA" / "Services" / "System Modules" / manufacturer
        (key / model).mkdir(parents=True)
        (key / model / "Library").write_text("/nowhere/module.so")
    return tmp_path


def complete(line: str, cur: str, registry: Path) -> List[str]:
    """COMPREPLY of the completion function for line (the cursor at its end) and cur."""
    script = ('source "$COMPLETION"; COMP_LINE=$LINE; COMP_POINT=${#LINE}; '
              '_chassisroute chassisroute "$CUR" ""; printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True,
                          text=True, timeout=30,
                          env={**os.environ, "COMPLETION": str(COMPLETION), "LINE": line,
                               "CUR": cur, "QV7730TR_REGISTRY_ROOT": str(registry)})
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return [word for word in done.stdout.split("\n") if word]


CASES = [
    # name, line, the word bash replaces, completions
    ("commands", "chassisroute ", "", COMMANDS),
    ("command prefix", "chassisroute re", "re", ["resume", "reserve", "release", "reload"]),
    ("after the options end", "chassisroute -- cod", "cod", ["codes"]),
    ("global options", "chassisroute --", "--", OPTIONS),
    ("options of set", "chassisroute set 1:5 2:5 --", "--", COMMAND_OPTIONS + ["--mode"]),
    ("options of log", "chassisroute --chassis X log -", "-",
     COMMAND_OPTIONS + ["--clear", "--json"]),
    ("nothing after --version", "chassisroute --version ", "", []),
    ("nothing after -V", "chassisroute --chassis X -V --", "--", []),
    ("mode values", "chassisroute set 1:0>2 --mode ", "", ["0", "1"]),
    ("mode values after =", "chassisroute set --mode=", "", ["0", "1"]),
    ("segments", "chassisroute set ", "", ["1:", "2:", "3:"]),
    ("lines after a bare colon", "chassisroute --client bob set 1:", "", LINES),
    ("a line by its digit", "chassisroute clear 3:6", "6", ["6"]),
    ("quoted lines", "chassisroute set '1:", "1:", ["1:" + line for line in LINES]),
    ("quoted route to each neighbour", "chassisroute set '2:4", "2:4",
     ["2:4>1:4", "2:4>3:4", "2:4>1,3"]),
    ("quoted route across both bridges", "chassisroute clear '3:1", "3:1", ["3:1>2:1", "3:1>1"]),
    ("quoted route after its arrow", 'chassisroute set "2:4>3', "2:4>3", ["2:4>3:4"]),
    ("second word of a route", "chassisroute set 2:4 ", "", ["1:4", "3:4", "1,3"]),
    ("second word across both bridges", "chassisroute clear 3:0 ", "", ["2:0", "1"]),
    ("second word after its colon", "chassisroute set 1:7 2:", "", ["7"]),
    ("no segment 4", "chassisroute set 4", "4", []),
    ("unquoted arrow is a redirection", "chassisroute set 1:5>", "", []),
    ("reserved line", "chassisroute reserve 2:", "", LINES),
    ("help topics", "chassisroute help power", "power", ["power-cycle"]),
    ("chassis names", "chassisroute --chassis ", "", ["Acme##9##", "Quorvane##7730##"]),
    ("chassis name after =", "chassisroute --chassis=Q", "Q", ["Quorvane##7730##"]),
    ("client names are free", "chassisroute --client ", "", []),
    ("lease ids are free", "chassisroute --lease-id ", "", []),
    ("after a lease's seconds", "chassisroute --lease 60 s", "s", ["set", "show"]),
    ("options of allocate", "chassisroute allocate 1 3 --", "--",
     COMMAND_OPTIONS + ["--mode", "--lines", "--reserve", "--json"]),
    ("options of run", "chassisroute run x --", "--", COMMAND_OPTIONS + ["--atomic", "--json"]),
    ("source segments", "chassisroute allocate ", "", ["1", "2", "3"]),
    ("destinations of segment 2", "chassisroute free --mode 1 2 ", "", ["1", "3", "1,3"]),
    ("destinations after --lines", "chassisroute allocate --lines 0,1 1 ", "", ["2", "3"]),
    ("lease actions", "chassisroute lease ", "", ["new", "renew", "end", "list"]),
]


@pytest.mark.parametrize("line,cur,expected", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_completions(registry: Path, line: str, cur: str, expected: List[str]) -> None:
    assert sorted(complete(line, cur, registry)) == sorted(expected)


def test_files_for_run_and_sim(registry: Path, tmp_path: Path) -> None:
    (tmp_path / "routes.txt").write_text("set 1:5>2\n")
    start = str(tmp_path / "rou")
    assert complete(f"chassisroute run {start}", start, registry) == [str(tmp_path / "routes.txt")]
    assert complete("chassisroute run ", "", registry).count("-") == 1
    assert complete(f"chassisroute --sim {start}", start, registry) == \
        [str(tmp_path / "routes.txt")]


def typed(lines: List[str]) -> List[str]:
    """Types each line and a TAB into an interactive bash where chassisroute is a function that
    prints its words, then Enter; returns what each printed."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
    printed: List[str] = []
    try:
        os.write(terminal, f"source '{COMPLETION}'; "
                           "chassisroute() { printf '<%s>' \"$@\"; echo; }\n".encode())
        for line in lines:
            os.write(terminal, line.encode() + b"\t")
            time.sleep(0.3)  # the TAB's completion before the Enter
            os.write(terminal, b"\n")
            seen = ""
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if select.select([terminal], [], [], 0.1)[0]:
                    seen += os.read(terminal, 4096).decode(errors="replace")
                # Terminal control sequences and carriage returns removed, the words are a line.
                words = [text for text in re.sub(r"\x1b\[[0-9?;]*[A-Za-z]|\r", "", seen)
                         .split("\n") if text.startswith("<")]
                if words:
                    printed.append(words[0])
                    break
            else:
                printed.append(f"nothing printed: {seen!r}")
    finally:
        os.write(terminal, b"exit\n")
        os.close(terminal)
        os.waitpid(pid, 0)
    return printed


def test_in_an_interactive_bash() -> None:
    assert typed(["chassisroute set 1", "chassisroute set '3:5>2", "chassisroute set 3:5 2",
                  "chassisroute --vers"]) == \
        ["<set><1:>", "<set><3:5>2:5>", "<set><3:5><2:5>", "<--version>"]
