"""The Windows build under Wine, driven over TCP from Linux: chassisrouted.exe on a port the
system picks, the simulated module registered in Wine's registry for a model of this test's own,
two clients, a refusal, a kill -9 and a restart. CHASSISROUTED_WINDOWS_BUILD names the Windows
build folder (its ctest sets it)."""

import os
import random
import subprocess
import time
from pathlib import Path
from typing import Dict, Iterator

import pytest

from conftest import ROOT, Service
from qv7730tr.service import ServiceRefusedError
from qv7730tr.sim import Simulation


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture
def wine_service(tmp_path: Path) -> Iterator[Service]:
    build = Path(os.environ.get("CHASSISROUTED_WINDOWS_BUILD", ""))
    if not (build / "chassisrouted.exe").is_file():
        pytest.fail("CHASSISROUTED_WINDOWS_BUILD must name the Windows build folder")
    runner = str(ROOT / "scripts" / "wine-run.sh")
    env: Dict[str, str] = dict(os.environ)
    env["QV7730TR_BUILD_DIR"] = str(build.parent)
    env["QV7730SIM_DIR"] = windows_path(tmp_path / "sim")
    model = f"W{random.randrange(10**8)}"
    # The Linux simulation writes the chassis list the Windows one reads: the same files.
    os.environ["QV7730SIM_DIR"] = str(tmp_path / "sim")
    Simulation(str(Path(os.environ["CHASSISROUTED_BUILD"]) / "libqv7730sim.so")).configure(
        [("Quorvane", model, "sim", "1")])
    key = f"HKLM\\SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\{model}"
    subprocess.run([runner, "reg", "add", key, "/v", "Library", "/t", "REG_SZ", "/d",
                    windows_path(build / "qv7730sim.dll"), "/f"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    service = Service(tmp_path, env, [runner, str(build / "chassisrouted.exe")])
    service.chassis = f"Quorvane##{model}##sim##1"  # type: ignore[attr-defined]
    original_start = service.start

    def start(*extra: str, expect_ready: bool = True) -> Service:
        # No socket on Windows; the state folder as Windows names it.
        service.program = [runner, str(build / "chassisrouted.exe")]
        process = subprocess.Popen(
            service.program + ["--state-dir", windows_path(service.state), "--listen",
                               "127.0.0.1:0"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, env=env)
        service.process = process
        assert process.stdout is not None
        line = process.stdout.readline().decode(errors="replace")
        assert "listening on http://127.0.0.1:" in line, line
        service.port = int(line.rsplit(":", 1)[1])
        return service

    service.start = start  # type: ignore[assignment]
    del original_start
    yield service
    service.kill()
    subprocess.run([runner, "reg", "delete", key, "/f"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def test_tcp_under_wine(wine_service: Service) -> None:
    chassis = wine_service.chassis  # type: ignore[attr-defined]
    wine_service.start()
    with wine_service.tcp_client("alice") as alice, wine_service.tcp_client("bob") as bob:
        alice.set_route(chassis, 1, 2, 5)
        bob.set_route(chassis, 3, 2, 2, mode=1)
        with pytest.raises(ServiceRefusedError) as refusal:
            bob.set_route(chassis, 3, 2, 5)
        assert refusal.value.code == "conflict"
    wine_service.kill()
    wine_service.start()
    with wine_service.tcp_client("carol") as carol:
        routes = {(r["route"], r["client"]) for r in carol.routes(chassis)}
    assert routes == {("1:5>2:5", "alice"), ("3:2>2:2", "bob")}
    with pytest.raises(ServiceRefusedError) as refused:
        from qv7730tr.service import Client
        Client(f"http://127.0.0.1:{wine_service.port}", token="0" * 64).chassis()
    assert refused.value.code == "unauthorised"


def test_windows_service_mode_under_wine(tmp_path: Path) -> None:
    """sc create, sc start: the service manager runs it, it serves, sc stop ends it cleanly.
    Wine's wineserver ends its services with its last ordinary process, so one is kept open."""
    build = Path(os.environ.get("CHASSISROUTED_WINDOWS_BUILD", ""))
    runner = str(ROOT / "scripts" / "wine-run.sh")
    env = {**os.environ, "QV7730TR_BUILD_DIR": str(build.parent)}
    name = f"chassisroutedtest{random.randrange(10**6)}"
    state = tmp_path / "state"
    keeper = subprocess.Popen([runner, "cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env)

    def sc(*words: str) -> str:
        return subprocess.run([runner, "sc", *words], env=env, capture_output=True, text=True,
                              timeout=120).stdout

    try:
        program = windows_path(build / "chassisrouted.exe")
        sc("create", name, "binPath=", f"{program} --windows-service --state-dir "
           f"{windows_path(state)} --listen 127.0.0.1:0")
        assert "START_PENDING" in sc("start", name) or "RUNNING" in sc("query", name)
        deadline = time.monotonic() + 60
        while not (state / "port").exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        port = int((state / "port").read_text())
        token = (state / "token").read_text().strip()
        from qv7730tr.service import Client
        health: Dict[str, object] = {}
        while not health and time.monotonic() < deadline:
            try:
                health = Client(f"http://127.0.0.1:{port}", token=token).health()
            except OSError:
                time.sleep(0.2)
        assert health.get("status") == "ok"
        assert "RUNNING" in sc("query", name)
        sc("stop", name)
        while "STOPPED" not in sc("query", name) and time.monotonic() < deadline:
            time.sleep(0.2)
        stopped = sc("query", name)
        assert "STOPPED" in stopped and "WIN32_EXIT_CODE    : 0" in stopped
    finally:
        sc("delete", name)
        keeper.kill()
        keeper.wait(timeout=30)


def test_connection_limits_under_wine(wine_service: Service) -> None:
    """The waiting connections' limit and a refused transfer coding on Windows' sockets."""
    import socket
    from qv7730tr.service import Client
    from test_connections import closed_within, read_until_closed
    wine_service.start()
    idle = [socket.create_connection(("127.0.0.1", wine_service.port), timeout=5)
            for _ in range(40)]
    try:
        with Client(f"http://127.0.0.1:{wine_service.port}", token=wine_service.token(),
                    timeout=5) as alice:
            assert alice.health()["status"] == "ok"
        assert closed_within(idle, 3) >= 40 - 16
    finally:
        for each in idle:
            each.close()
    with socket.create_connection(("127.0.0.1", wine_service.port), timeout=5) as connection:
        connection.sendall(f"POST /v1/reload HTTP/1.1\r\nHost: 127.0.0.1:{wine_service.port}\r\n"
                           "Transfer-Encoding: gzip\r\n\r\nGET /v1/health HTTP/1.1\r\n"
                           f"Host: 127.0.0.1:{wine_service.port}\r\n\r\n".encode())
        answer = read_until_closed(connection)
    assert answer.startswith(b"HTTP/1.1 400 ") and answer.count(b"HTTP/1.1 ") == 1, answer
