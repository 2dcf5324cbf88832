"""qv7730tr.service.Client against the real service (CHASSISROUTED names the built program):
the binding's exceptions for library codes, ServiceRefusedError for refusals, warnings, the
Unix socket and TCP with its token."""

import os
import pwd
import subprocess
import warnings
from pathlib import Path
from typing import Iterator

import pytest

import qv7730tr
from qv7730tr.service import Client, ServiceRefusedError, ServiceUnreachableError, login_name
from qv7730tr.sim import Simulation

CHASSIS = "Quorvane##7730##sim##1"


class Running:
    def __init__(self, process: subprocess.Popen, state: Path, socket: str) -> None:
        self.process = process
        self.state = state
        self.socket = socket
        self.port = int((state / "port").read_text())
        self.token = (state / "token").read_text().strip()


@pytest.fixture
def service(tmp_path: Path, sim: Simulation) -> Iterator[Running]:
    program = os.environ.get("CHASSISROUTED", "")
    if not os.path.isfile(program):
        raise pytest.UsageError("CHASSISROUTED must name the built chassisrouted")
    state = tmp_path / "state"
    socket = str(tmp_path / "service.sock")
    env = {**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus"}
    process = subprocess.Popen([program, "--state-dir", str(state), "--socket", socket,
                                "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    assert process.stdout is not None
    assert b"listening on" in process.stdout.readline()
    yield Running(process, state, socket)
    process.kill()
    process.wait(timeout=30)
    process.stdout.close()


def test_library_codes_raise_the_bindings_exceptions(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as client:
        with pytest.raises(qv7730tr.InvalidRouteError) as invalid:
            client.set_route(CHASSIS, source=1, destination=2, line=8)
        assert (invalid.value.code, invalid.value.name) == (-313062,
                                                            "QV7730TR_ERROR_LINE_OUT_OF_RANGE")
        sim.arm_fault(-52018)
        with pytest.raises(qv7730tr.BusFailureError) as bus:
            client.set_route(CHASSIS, source=1, destination=2, line=5)
        assert bus.value.code == -8
        sim.arm_fault(52011)  # a warning: the set takes effect
        with pytest.warns(qv7730tr.ChassisRouteWarning):
            client.set_route(CHASSIS, source=1, destination=2, line=5)
        assert [r["route"] for r in client.routes(CHASSIS)] == ["1:5>2:5"]


def test_refusals_and_reachability(service: Running, tmp_path: Path) -> None:
    with Client(service.socket, client="alice") as alice, \
            Client(f"http://127.0.0.1:{service.port}", token=service.token,
                   client="bob") as bob:
        alice.set_route(CHASSIS, source=1, destination=2, line=5)
        with pytest.raises(ServiceRefusedError) as refused:
            bob.clear_route(CHASSIS, source=1, destination=2, line=5)
        assert (refused.value.code, refused.value.status) == ("not_owner", 403)
        assert "alice" in refused.value.message
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert bob.health()["status"] == "ok"
    # Closed by with, so that no socket waits for the collector (a ResourceWarning in whichever
    # test collects it).
    with pytest.raises(ServiceRefusedError) as unauthorised, \
            Client(f"http://127.0.0.1:{service.port}", token="0" * 64) as intruder:
        intruder.chassis()
    assert unauthorised.value.code == "unauthorised"
    with pytest.raises(ServiceUnreachableError), Client(str(tmp_path / "nothing.sock")) as nobody:
        nobody.health()


def test_the_default_client_name_is_the_login_name_of_the_real_uid(
        monkeypatch: pytest.MonkeyPatch) -> None:
    # USER and LOGNAME are the caller's word; cron, systemd units and setpriv leave them unset.
    monkeypatch.setenv("USER", "mallory")
    monkeypatch.setenv("LOGNAME", "mallory")
    expected = pwd.getpwuid(os.getuid()).pw_name
    assert login_name() == expected
    assert Client("/nonexistent.sock").client == expected
    assert Client("/nonexistent.sock", client="bench-3").client == "bench-3"
