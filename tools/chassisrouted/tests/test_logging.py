"""The service's log on standard output: a line per accepted change, resume, reload and failed
opening, a client's refusals folded, and the syslog priority in front of each line when standard
output is the stream JOURNAL_STREAM names (as systemd sets it), none when it names another."""

import os
import pwd
import subprocess
import time
from typing import List

import pytest

from conftest import CHASSIS, FIRST_LINE, Service, wait_until
from qv7730tr.errors import ChassisNotFoundError
from qv7730tr.service import ServiceRefusedError

QUOTED = '"Quorvane##7730##sim##1"'
UNREGISTERED = "Quorvane##7731##sim##1"  # no system-module library named for its model


def start_with_output(service: Service, journal: bool) -> int:
    """Starts the service with standard output on a pipe; JOURNAL_STREAM names that pipe, or
    another file. Returns the pipe's end to read."""
    read_end, write_end = os.pipe()
    stream = os.fstat(write_end)
    environment = dict(service.environment)
    environment["JOURNAL_STREAM"] = (f"{stream.st_dev}:{stream.st_ino}" if journal
                                     else f"{stream.st_dev}:{stream.st_ino + 1}")
    with open(service.stderr_path, "ab") as stderr:
        service.process = subprocess.Popen(
            service.program + ["--state-dir", str(service.state), "--socket", service.socket,
                               "--listen", "127.0.0.1:0"],
            stdout=write_end, stderr=stderr, env=environment)
    os.close(write_end)
    assert wait_until(lambda: (service.state / "port").exists()), service.stderr()
    service.port = int((service.state / "port").read_text())
    return read_end


def read_all(read_end: int) -> List[str]:
    with os.fdopen(read_end, "rb") as output:
        return output.read().decode().splitlines()


@pytest.mark.parametrize("journal", [True, False], ids=["journald", "elsewhere"])
def test_log_lines_with_priorities(service: Service, journal: bool) -> None:
    read_end = start_with_output(service, journal)
    with service.client("alice") as alice, service.client("bob") as bob, \
            service.client("dave") as dave:
        alice.set_route(CHASSIS, source=1, destination=2, line=5)
        began = time.monotonic()
        for _ in range(20):
            with pytest.raises(ServiceRefusedError):
                bob.set_route(CHASSIS, source=3, destination=2, line=5)
        elapsed = time.monotonic() - began
        alice.reserve(CHASSIS, segment=3, line=6)
        alice.resume(CHASSIS)
        alice.reload()
        with pytest.raises(ChassisNotFoundError):
            dave.set_route(UNREGISTERED, source=1, destination=2, line=0)
    with service.tcp_client("carol") as carol:
        carol.clear_route(CHASSIS, source=1, destination=2, line=5, force=True)
    assert service.terminate() == 0
    lines = read_all(read_end)

    info, warning, error = ("<6>", "<4>", "<3>") if journal else ("", "", "")
    # Who acted: the socket's peer as the kernel names it, or a holder of the token over TCP.
    peer = 'by={"uid":%d,"user":"%s"}' % (os.getuid(), pwd.getpwuid(os.getuid()).pw_name)
    token = 'by={"token":true}'
    assert FIRST_LINE.match(lines[0].removeprefix(info)), lines
    assert lines[0].startswith(info + "chassisrouted ")
    assert lines[-1] == info + "chassisrouted stopped"
    expected = [
        f"{info}set chassis={QUOTED} client=\"alice\" {peer} route=1:5>2:5 "
        "sent=SetRoute(1:5>2:5 mode 0):0 code=0",
        f"{info}reserve chassis={QUOTED} client=\"alice\" {peer} line=3:6 sent=nothing code=0",
        f"{info}resume chassis={QUOTED} reason=\"request of alice\" {peer} "
        "sent=NotifyPowerResumeEvent():0 attempts=1 code=0",
        f"{info}reload chassis=1 failed=0 code=0",
        f"{info}clear chassis={QUOTED} client=\"carol\" {token} route=1:5>2:5 "
        "sent=ClearRoute(1:5>2:5):0 code=0",
    ]
    for line in expected:
        assert line in lines, f"{line!r} not in {lines}"
    # The unregistered chassis failed at its opening, with where its library was looked for.
    failed = [line for line in lines if line.startswith(
        f'{error}failed chassis="{UNREGISTERED}" code=-52006 (QV7730TR_ERROR_NOT_FOUND) at '
        'opening (looked for the system-module library')]
    assert len(failed) == 1, lines

    # Twenty refusals of bob: the first written at once, the rest folded into at most one
    # line per second; together they count all twenty.
    refused = f"refused set chassis={QUOTED} client=\"bob\" {peer} route=3:5>2:5: conflict: "
    bobs = [line for line in lines if refused in line]
    assert bobs and bobs[0] == warning + refused + \
        "segment 2 line 5 is driven already by route 1:5>2:5 of alice", lines
    counted = 0
    for line in bobs:
        assert line.startswith(warning), line
        folded = line.removeprefix(warning).split(" more refusal")[0]
        counted += int(folded) if folded.isdigit() else 1
    assert counted == 20, bobs
    assert len(bobs) <= int(elapsed) + 2, (elapsed, bobs)
