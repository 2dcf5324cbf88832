"""Fixtures: the built libraries (named by QV7730TR_LIBRARY and QV7730SIM_LIBRARY) and, per test,
the simulated chassis of qv7730tr.sim in a registry tree and a state folder of the test's own.

Both the routing library and the simulation read their environment variables on each use, so
a test's variables hold for the chassis it opens; the library is finalised after every test,
so no router or bus ownership outlives the test that made it. service: the real chassisrouted
(CHASSISROUTED names the built program) over the test's simulation."""

import os
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

import qv7730tr
from qv7730tr.sim import Simulation, SimulatedChassis, simulated_chassis

CHASSIS = "Quorvane##7730##sim##1"  # the chassis the simulation has unless configured


def _required(variable: str) -> str:
    value = os.environ.get(variable, "")
    if not value or not os.path.isfile(value):
        raise pytest.UsageError(
            f"{variable} must name the built library file (got {value!r}); "
            "python/run-tests.sh BUILD_DIR sets it"
        )
    return value


def pytest_configure(config: pytest.Config) -> None:
    _required("QV7730TR_LIBRARY")
    _required("QV7730SIM_LIBRARY")


@pytest.fixture(scope="session")
def sim_library() -> str:
    return _required("QV7730SIM_LIBRARY")


@pytest.fixture
def sim(sim_library: str) -> Iterator[SimulatedChassis]:
    """The simulation registered in a registry tree of this test's own, with its own state
    folder; leaving it finalises the library before the environment is given back, so the
    buses are released in this test's folder."""
    with simulated_chassis(library=sim_library) as simulation:
        yield simulation


@pytest.fixture
def registry(sim: SimulatedChassis) -> Path:
    """The test's registry tree, which registers the simulation."""
    return sim.registry


@pytest.fixture(autouse=True)
def finalized() -> Iterator[None]:
    """Finalises the library after every test, also one without the simulation."""
    yield
    qv7730tr.finalize()


class Running:
    """A chassisrouted of one test: its process, state folder, socket, TCP port and token."""

    def __init__(self, process: subprocess.Popen, state: Path, socket: str) -> None:
        self.process = process
        self.state = state
        self.socket = socket
        self.port = int((state / "port").read_text())
        self.token = (state / "token").read_text().strip()


@pytest.fixture
def service(tmp_path: Path, sim: Simulation) -> Iterator[Running]:
    """The service on a socket and a loopback port of this test's own, over its simulation."""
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
