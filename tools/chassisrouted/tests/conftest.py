"""Fixtures of the process tests: the built service run as its own process on a temporary socket
and a port the system picks, with a state folder, a registry tree naming the simulated module
and a simulation state folder of its own per test. CHASSISROUTED_BUILD names the native build
folder (ctest sets it)."""

import os
import re
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path[:0] = [str(ROOT / "python")]

from qv7730tr.service import Client  # noqa: E402
from qv7730tr.sim import Simulation, register  # noqa: E402

CHASSIS = "Quorvane##7730##sim##1"
FIRST_LINE = re.compile(r"^chassisrouted \S+ listening on (.*)$")


def reachable_by_others(path: Path) -> bool:
    """True when a user other than the owner may search every folder down to path: a clone in
    a private folder (mktemp -d) keeps the programs and the Python client from another uid."""
    for folder in [path, *path.parents]:
        if folder.is_dir() and not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
    return True


NOT_REACHABLE = ("the build and source folders are in a folder other users may not search, so "
                 "a program of another uid cannot be run from them")


def build_folder() -> Path:
    value = os.environ.get("CHASSISROUTED_BUILD", "")
    if not value or not (Path(value) / "chassisrouted").is_file():
        raise pytest.UsageError("CHASSISROUTED_BUILD must name the native build folder")
    return Path(value)


class Service:
    """One chassisrouted process; start() again after a kill is a restart on the same state."""

    def __init__(self, tmp: Path, environment: Dict[str, str], program: List[str]) -> None:
        self.state = tmp / "state"
        self.socket = str(tmp / "service.sock")
        self.environment = environment
        self.program = program
        self.process: Optional[subprocess.Popen] = None
        self.port = 0
        self.stderr_path = tmp / "service.err"
        self.extra: List[str] = []

    def start(self, *extra: str, expect_ready: bool = True) -> "Service":
        self.extra = list(extra) or self.extra
        stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(
            self.program + ["--state-dir", str(self.state), "--socket", self.socket,
                            "--listen", "127.0.0.1:0", *self.extra],
            stdout=subprocess.PIPE, stderr=stderr, env=self.environment)
        stderr.close()
        if not expect_ready:
            return self
        assert self.process.stdout is not None
        line = self.process.stdout.readline().decode()
        match = FIRST_LINE.match(line.strip())
        assert match, f"first line {line!r}; stderr: {self.stderr()}"
        self.port = int((self.state / "port").read_text())
        assert f":{self.port}" in match.group(1)
        return self

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def token(self) -> str:
        return (self.state / "token").read_text().strip()

    def client(self, name: str = "alice") -> Client:
        return Client(self.socket, client=name, timeout=60)

    def tcp_client(self, name: str = "alice") -> Client:
        return Client(f"http://127.0.0.1:{self.port}", token=self.token(), client=name,
                      timeout=60)

    def kill(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        self.process = None

    def terminate(self) -> int:
        assert self.process is not None
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=30)
        self.process = None
        return code


@pytest.fixture
def sim_library() -> str:
    return str(build_folder() / "libqv7730sim.so")


@pytest.fixture
def environment(tmp_path: Path, sim_library: str) -> Dict[str, str]:
    registry = tmp_path / "registry"
    register(registry, "Quorvane", "7730", sim_library)
    env = dict(os.environ)
    env["QV7730TR_REGISTRY_ROOT"] = str(registry)
    env["QV7730SIM_DIR"] = str(tmp_path / "sim")
    # No system bus unless a test makes one: the service says so and goes on.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={tmp_path}/no-bus"
    return env


@pytest.fixture
def sim(environment: Dict[str, str], sim_library: str,
        monkeypatch: pytest.MonkeyPatch) -> Simulation:
    monkeypatch.setenv("QV7730SIM_DIR", environment["QV7730SIM_DIR"])
    return Simulation(sim_library)


@pytest.fixture
def service(tmp_path: Path, environment: Dict[str, str], sim: Simulation) -> Iterator[Service]:
    running = Service(tmp_path, environment, [str(build_folder() / "chassisrouted")])
    yield running
    running.kill()


def wait_until(predicate, seconds: float = 10.0) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
