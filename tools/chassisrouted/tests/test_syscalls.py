"""Every system call the service makes is one that its unit's SystemCallFilter= lines allow: the
service runs under strace -f over the simulated chassis, serves changes, reads, an event stream,
a resume and a reload over its socket and over TCP, and stops; the calls strace saw are compared
with the filter's groups as systemd-analyze syscall-filter lists their members. Under systemd a
call outside the filter fails with EPERM (SystemCallErrorNumber=)."""

import os
import re
import shutil
import signal
import subprocess
from pathlib import Path
from typing import Dict, Set

import pytest

from conftest import CHASSIS, HERE, Service, build_folder, wait_until

UNIT = HERE.parent / "chassisrouted.service"
CALL = re.compile(r"^\d+ +([a-z0-9_]+)\(")


def filter_groups() -> Dict[str, Set[str]]:
    """Each group of systemd-analyze syscall-filter with its members (calls and groups)."""
    listing = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"], check=True,
                             capture_output=True, text=True).stdout
    groups: Dict[str, Set[str]] = {}
    current = None
    for line in listing.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), set())
        elif not line.startswith(" "):
            current = None  # the closing notes
        elif current is not None and not line.strip().startswith("#") and line.strip():
            current.add(line.strip())
    return groups


def expand(names: Set[str], groups: Dict[str, Set[str]]) -> Set[str]:
    calls: Set[str] = set()
    pending = list(names)
    seen: Set[str] = set()
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        if name.startswith("@"):
            pending.extend(groups[name])
        else:
            calls.add(name)
    return calls


def allowed_calls() -> Set[str]:
    """The unit's filter: its first line an allow list, each "~" line taken out of it."""
    groups = filter_groups()
    allowed: Set[str] = set()
    for line in UNIT.read_text().splitlines():
        if not line.startswith("SystemCallFilter="):
            continue
        value = line.split("=", 1)[1]
        if value.startswith("~"):
            allowed -= expand(set(value[1:].split()), groups)
        else:
            allowed |= expand(set(value.split()), groups)
    assert allowed, f"{UNIT} has no SystemCallFilter= allow list"
    return allowed


def traced_child(tracer: int) -> int:
    """The service's pid below strace."""
    children = Path(f"/proc/{tracer}/task/{tracer}/children")
    assert wait_until(lambda: children.read_text().strip() != ""), "strace started nothing"
    return int(children.read_text().split()[0])


@pytest.mark.skipif(shutil.which("strace") is None or shutil.which("systemd-analyze") is None,
                    reason="needs strace and systemd-analyze (scripts/setup.sh test)")
def test_every_call_is_allowed_by_the_unit(tmp_path: Path, service: Service) -> None:
    trace = tmp_path / "trace"
    service.program = ["strace", "-f", "-qq", "-o", str(trace),
                       str(build_folder() / "chassisrouted")]
    service.start()
    assert service.process is not None
    with service.client("alice") as alice, service.tcp_client("bob") as bob:
        alice.set_route(CHASSIS, source=1, destination=2, line=5)
        bob.set_route(CHASSIS, source=3, destination=2, line=2, mode=1)
        alice.reserve(CHASSIS, segment=3, line=6)
        events = bob.events(last_event_id=0)
        assert next(events)["kind"] == "set"
        events.close()
        alice.resume(CHASSIS)
        bob.resume(CHASSIS)
        alice.reload()
        bob.reload()
        alice.clear_route(CHASSIS, source=1, destination=2, line=5)
        bob.release(CHASSIS, segment=3, line=6, force=True)
        assert len(bob.routes(CHASSIS)) == 1 and alice.changes()["changes"]
    os.kill(traced_child(service.process.pid), signal.SIGTERM)
    assert service.process.wait(timeout=60) == 0, service.stderr()
    service.process = None

    used: Dict[str, int] = {}
    for line in trace.read_text().splitlines():
        match = CALL.match(line)
        if match:
            used[match.group(1)] = used.get(match.group(1), 0) + 1
    assert {"accept4", "sendmsg", "fdatasync"} & set(used), "strace saw no serving"
    outside = {call: count for call, count in used.items() if call not in allowed_calls()}
    assert not outside, f"calls outside the unit's SystemCallFilter=: {outside}"
