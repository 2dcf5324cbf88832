"""The Windows build under Wine, driven over TCP from Linux: chassisrouted.exe on a port the
system picks, the simulated module registered in Wine's registry for a model of this test's own,
two clients, a refusal, a kill -9 and a restart; the service manager, the Event Log's traces and
the power window in a prefix of the module's own on an Xvfb display; --purge-state.
CHASSISROUTED_WINDOWS_BUILD names the Windows build folder (its ctest sets it)."""

import contextlib
import os
import random
import select
import shutil
import subprocess
import time
from pathlib import Path
from typing import Dict, Iterator, List

import pytest

from conftest import ROOT, Service, wait_until
from qv7730tr.service import ServiceRefusedError
from qv7730tr.sim import Simulation


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


RUNNER = str(ROOT / "scripts" / "wine-run.sh")


def windows_build() -> Path:
    build = Path(os.environ.get("CHASSISROUTED_WINDOWS_BUILD", ""))
    if not (build / "chassisrouted.exe").is_file():
        pytest.fail("CHASSISROUTED_WINDOWS_BUILD must name the Windows build folder")
    return build


@contextlib.contextmanager
def serving_under_wine(tmp_path: Path, base: Dict[str, str]) -> Iterator[Service]:
    """chassisrouted.exe in a console of the Wine prefix that base names (QV7730TR_BUILD_DIR),
    with the simulated module registered there for a model of the test's own."""
    build = windows_build()
    runner = RUNNER
    env: Dict[str, str] = dict(base)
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
    try:
        yield service
    finally:
        service.kill()
        subprocess.run([runner, "reg", "delete", key, "/f"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)


@pytest.fixture
def wine_service(tmp_path: Path) -> Iterator[Service]:
    base = {**os.environ, "QV7730TR_BUILD_DIR": str(windows_build().parent)}
    with serving_under_wine(tmp_path, base) as service:
        yield service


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


@pytest.fixture(scope="module")
def display() -> Iterator[str]:
    """An X display of Debian's Xvfb: headless Wine makes no top-level window, and so no hidden
    power window either."""
    if not Path("/usr/bin/Xvfb").is_file():
        pytest.fail("the power window needs /usr/bin/Xvfb (scripts/setup.sh test installs xvfb)")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                             "-screen", "0", "640x480x24"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if select.select([read], [], [], 1)[0]:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
    os.close(read)
    try:
        assert number.strip().isdigit(), "Xvfb named no display"
        yield ":" + number.decode().strip()
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)


class PrivateWine:
    """A Wine prefix and server of this module's own: its first program, kept running, starts
    Wine's services with its standard error (a file) and WINEDEBUG=+eventlog, so the traces of
    ReportEventW reach the test; every program sees the X display, so the desktop the server
    starts once can make windows. The shared prefix has neither."""

    def __init__(self, base: Path, display: str) -> None:
        self.env = {**os.environ, "QV7730TR_BUILD_DIR": str(base), "DISPLAY": display}
        self.log = base / "wine.err"
        loader = subprocess.run(["dpkg", "-L", "wine64"], capture_output=True, text=True,
                                check=True).stdout.split()
        self.server = next(path for path in loader if path.endswith("/wineserver64"))
        # Makes the prefix; its boot's server and services are then ended, being this test's.
        subprocess.run([RUNNER, "cmd", "/c", "exit", "0"], env=self.env, timeout=600,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.env["WINEPREFIX"] = str(base / "wine-prefix")
        self.stop_server()
        subprocess.run([self.server, "-p30"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
        with open(self.log, "wb") as log:
            self.keeper = subprocess.Popen([RUNNER, "cmd"], stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=log,
                                           env={**self.env, "QV7730TR_WINEDEBUG": "+eventlog"})
        # The service manager started from the keeper, before any program of the test could
        # start it with its own output (a pipe that would then never close).
        ready = base / "ready"
        assert self.keeper.stdin is not None
        self.keeper.stdin.write(f"sc query eventlog > NUL & echo ready> {windows_path(ready)}\r\n"
                                .encode())
        self.keeper.stdin.flush()
        assert wait_until(ready.exists, 120), "the kept program of the private prefix did not run"

    def run(self, *words: str, timeout: float = 120) -> subprocess.CompletedProcess:
        return subprocess.run([RUNNER, *words], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def stop_server(self) -> None:
        subprocess.run([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([self.server, "-w"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def events(self) -> List[str]:
        """The traces of ReportEventW so far: the stub's line (type, event id) and the text."""
        return [line for line in self.log.read_text(errors="replace").splitlines()
                if "ReportEventW" in line]


@pytest.fixture(scope="module")
def private_wine(tmp_path_factory: pytest.TempPathFactory, display: str) -> Iterator[PrivateWine]:
    wine = PrivateWine(tmp_path_factory.mktemp("wine"), display)
    try:
        yield wine
    finally:
        wine.keeper.kill()
        wine.keeper.wait(timeout=30)
        wine.stop_server()
        shutil.rmtree(wine.env["WINEPREFIX"], ignore_errors=True)  # some hundred megabytes


def test_power_resume_on_the_hidden_window(private_wine: PrivateWine, tmp_path: Path) -> None:
    """WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC, posted as Windows posts it after a sleep,
    sets every route again on the power-cycled simulated bridges."""
    with serving_under_wine(tmp_path, private_wine.env) as service:
        chassis = service.chassis  # type: ignore[attr-defined]
        service.start()
        with service.tcp_client("alice") as alice:
            alice.set_route(chassis, 1, 2, 5)
            alice.set_route(chassis, 3, 2, 1, mode=1)
        simulation = Simulation(str(Path(os.environ["CHASSISROUTED_BUILD"]) / "libqv7730sim.so"))
        routes = {(1, 2, 5, 0), (3, 2, 1, 1)}
        assert simulation.routes(chassis) == routes
        simulation.power_cycle(chassis)
        assert simulation.routes(chassis) == set()
        posted = private_wine.run(str(windows_build() / "postPowerResume.exe"))
        assert posted.returncode == 0, posted.stderr
        assert wait_until(lambda: simulation.routes(chassis) == routes, 20), \
            simulation.routes(chassis)
        with service.tcp_client("alice") as alice:
            last = alice.chassis_info(chassis)["lastResume"]
        assert last["reason"] == "power resume" and last["result"]["code"] == 0


def sc_state(wine: PrivateWine, state: str, seconds: float = 60) -> str:
    deadline = time.monotonic() + seconds
    query = wine.run("sc", "query", "chassisrouted").stdout
    while state not in query and time.monotonic() < deadline:
        time.sleep(0.2)
        query = wine.run("sc", "query", "chassisrouted").stdout
    return query


def test_install_and_uninstall(private_wine: PrivateWine) -> None:
    """--install registers the service and its event source as the help says; --uninstall
    removes both, and finding nothing to remove is no failure."""
    program = windows_path(windows_build() / "chassisrouted.exe")
    service = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\chassisrouted"
    source = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\chassisrouted"
    installed = private_wine.run(program, "--install")
    try:
        assert installed.returncode == 0, installed.stderr
        assert f'"{program}" --windows-service' in installed.stdout
        # Wine's sc has neither qc nor config: its service manager keeps them in the registry.
        config = private_wine.run("reg", "query", service).stdout
        assert f'ImagePath    REG_SZ    "{program}" --windows-service\n' in config, config
        assert "Start    REG_DWORD    0x2\n" in config and "LocalSystem" in config, config
        values = private_wine.run("reg", "query", source).stdout
        assert f"EventMessageFile    REG_EXPAND_SZ    {program}\n" in values, values
        assert "TypesSupported    REG_DWORD    0x7\n" in values, values
        again = private_wine.run(program, "--install")
        assert again.returncode == 1 and "registered already" in again.stderr
    finally:
        removed = private_wine.run(program, "--uninstall")
    assert removed.returncode == 0, removed.stderr
    assert "removed the service chassisrouted" in removed.stdout
    assert "removed the event source chassisrouted" in removed.stdout
    assert private_wine.run("sc", "query", "chassisrouted").returncode != 0
    assert private_wine.run("reg", "query", service).returncode != 0
    assert private_wine.run("reg", "query", source).returncode != 0
    nothing = private_wine.run(program, "--uninstall")
    assert nothing.returncode == 0 and "is not registered" in nothing.stdout, nothing.stderr


def test_event_log_and_purge_under_the_service_manager(private_wine: PrivateWine,
                                                       tmp_path: Path) -> None:
    """The service's lines reach ReportEventW with their types (Wine only traces them): the
    first line and "chassisrouted stopped" as information, a failed start as an error.
    --purge-state is refused while the service runs, and removes the folder once it stopped.
    Registered by sc with a folder and port of the test's own (Wine's sc cannot change a binary
    path)."""
    program = windows_path(windows_build() / "chassisrouted.exe")
    state = tmp_path / "state"
    serving = f'"{program}" --windows-service --state-dir {windows_path(state)} ' \
              "--listen 127.0.0.1:0"
    failing = serving + f" --config {windows_path(tmp_path / 'none.json')}"
    try:
        private_wine.run("sc", "create", "chassisrouted", "binPath=", serving)
        private_wine.run("sc", "start", "chassisrouted")
        assert "RUNNING" in sc_state(private_wine, "RUNNING")
        assert wait_until(lambda: (state / "port").exists(), 30)
        refused = private_wine.run(program, "--purge-state", "--state-dir", windows_path(state))
        assert refused.returncode == 1 and "runs; stop it first" in refused.stderr
        assert (state / "token").exists()
        private_wine.run("sc", "stop", "chassisrouted")
        assert "STOPPED" in sc_state(private_wine, "STOPPED")
        private_wine.run("sc", "delete", "chassisrouted")
        private_wine.run("sc", "create", "chassisrouted", "binPath=", failing)
        private_wine.run("sc", "start", "chassisrouted")
        assert "STOPPED" in sc_state(private_wine, "STOPPED")
        assert wait_until(lambda: any("cannot read the configuration" in line
                                      for line in private_wine.events()), 10)
    finally:
        private_wine.run("sc", "delete", "chassisrouted")
    port = (state / "port").read_text().strip()
    expected = [  # the stub's type and event id, then the text on its trace channel
        ("0x0004,0x0000,0x40000001", f'trace:eventlog:ReportEventW L"chassisrouted 1.0.0 '
                                     f'listening on http://127.0.0.1:{port}"'),
        ("0x0004,0x0000,0x40000001", 'trace:eventlog:ReportEventW L"chassisrouted stopped"'),
        ("0x0001,0x0000,0xc0000003", 'err:eventlog:ReportEventW L"chassisrouted: cannot read '
                                     "the configuration"),
    ]
    events = private_wine.events()
    assert len(events) == 2 * len(expected), events
    for (stub, text), stub_line, text_line in zip(expected, events[::2], events[1::2]):
        assert stub in stub_line and text in text_line, (stub_line, text_line)
    purged = private_wine.run(program, "--purge-state", "--state-dir", windows_path(state))
    assert purged.returncode == 0, purged.stderr
    assert f"removed {windows_path(state / 'token')}" in purged.stdout
    assert f"removed the folder {windows_path(state)}" in purged.stdout
    assert not state.exists()


def test_purge_state_refuses_a_whole_drive(private_wine: PrivateWine, tmp_path: Path) -> None:
    """--state-dir Q:\\ on a drive of the private prefix that leads to a test folder."""
    drive = tmp_path / "drive"
    (drive / "journal").mkdir(parents=True)
    (drive / "token").write_text("kept\n")
    letter = Path(private_wine.env["WINEPREFIX"]) / "dosdevices" / "q:"
    letter.symlink_to(drive)
    try:
        refused = private_wine.run(windows_path(windows_build() / "chassisrouted.exe"),
                                   "--purge-state", "--state-dir", "Q:\\")
    finally:
        letter.unlink()
    assert refused.returncode == 1, refused.stdout
    assert "Q:\\ is the root of a drive, not a state folder; nothing removed" in refused.stderr
    assert (drive / "token").read_text() == "kept\n" and (drive / "journal").is_dir()


def purge(state: Path) -> subprocess.CompletedProcess:
    env = {**os.environ, "QV7730TR_BUILD_DIR": str(windows_build().parent)}
    return subprocess.run([RUNNER, str(windows_build() / "chassisrouted.exe"), "--purge-state",
                           "--state-dir", windows_path(state)], env=env, capture_output=True,
                          text=True, timeout=120)


def test_purge_state_never_leaves_the_folder(tmp_path: Path) -> None:
    """Links out of the folder are left with what they lead to, and said; everything else goes.
    A folder that is itself a link is refused whole; a missing one is nothing to do."""
    state, outside = tmp_path / "state", tmp_path / "outside"
    (state / "journal").mkdir(parents=True)
    (outside / "empty").mkdir(parents=True)
    (outside / "keep").write_text("kept\n")
    for name in ("token", "port", "chassisrouted.json", "journal/0123abcd.journal"):
        (state / name).write_text("x\n")
    (state / "journal" / "linked.journal").symlink_to(outside / "keep")
    (state / "elsewhere").symlink_to(outside)
    (state / "empty").symlink_to(outside / "empty")
    (tmp_path / "link").symlink_to(state)

    refused = purge(tmp_path / "link")
    assert refused.returncode == 1 and "is a link or junction" in refused.stderr, refused.stderr
    assert (state / "token").exists()

    partly = purge(state)
    assert partly.returncode == 1, partly.stderr
    for name in ("token", "port", "chassisrouted.json", "journal\\0123abcd.journal"):
        assert f"removed {windows_path(state)}\\{name}\n" in partly.stdout, partly.stdout
    for name in ("elsewhere", "empty", "journal\\linked.journal"):
        assert f"left {windows_path(state)}\\{name}: it leads out of" in partly.stderr
    assert (outside / "keep").read_text() == "kept\n" and (outside / "empty").is_dir()
    assert sorted(p.name for p in state.rglob("*")) == ["elsewhere", "empty", "journal",
                                                        "linked.journal"]
    for name in ("elsewhere", "empty", "journal/linked.journal"):
        (state / name).unlink()
    done = purge(state)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"removed the folder {windows_path(state)}\\journal",
                                        f"removed the folder {windows_path(state)}"]
    assert not state.exists()
    missing = purge(state)
    assert missing.returncode == 0 and "nothing to remove" in missing.stdout


def test_purge_state_refused_while_a_service_holds_a_file(wine_service: Service) -> None:
    """A chassisrouted in a console on the folder holds its journals open: nothing is removed."""
    wine_service.start()
    with wine_service.tcp_client("alice") as alice:
        alice.set_route(wine_service.chassis, 1, 2, 5)  # type: ignore[attr-defined]
    before = sorted(p.relative_to(wine_service.state) for p in wine_service.state.rglob("*"))
    refused = purge(wine_service.state)
    assert refused.returncode == 1, refused.stdout
    assert "is open in another program" in refused.stderr and "nothing removed" in refused.stderr
    assert refused.stdout == ""
    assert sorted(p.relative_to(wine_service.state)
                  for p in wine_service.state.rglob("*")) == before


def run_program(*words: str) -> subprocess.CompletedProcess:
    env = {**os.environ, "QV7730TR_BUILD_DIR": str(windows_build().parent)}
    return subprocess.run([RUNNER, str(windows_build() / "chassisrouted.exe"), *words], env=env,
                          capture_output=True, text=True, timeout=120)


def test_help_names_the_windows_defaults_and_the_service_options() -> None:
    shown = run_program("--help")
    assert shown.returncode == 0, shown.stderr
    text = " ".join(shown.stdout.split())
    for words in ("default %ProgramData%\\qv7730tr\\chassisrouted.json",
                  "(default %ProgramData%\\qv7730tr)", "--windows-service", "--install",
                  "--uninstall", "--purge-state", "Windows has no Unix socket"):
        assert words in text, words
    for linux in ("/var/lib", "/etc/qv7730tr", "/run/qv7730tr", "--socket", "SIGTERM"):
        assert linux not in text, linux


@pytest.mark.parametrize("words, message", [
    (["--install", "--uninstall"], "--install, --uninstall and --purge-state go alone"),
    (["--purge-state", "--install"], "--install, --uninstall and --purge-state go alone"),
    (["--install", "--listen", "127.0.0.1:0"], "--install and --uninstall take no other option"),
    (["--uninstall", "--state-dir", "C:\\x"], "--install and --uninstall take no other option"),
    (["--install", "--windows-service"], "--install and --uninstall take no other option"),
    (["--purge-state", "--config", "C:\\x.json"], "--purge-state takes --state-dir alone"),
], ids=["InstallUninstall", "PurgeInstall", "InstallListen", "UninstallStateDir",
        "InstallService", "PurgeConfig"])
def test_setup_options_go_alone(words: List[str], message: str) -> None:
    refused = run_program(*words)
    assert refused.returncode == 2 and f"chassisrouted: {message}\n" in refused.stderr, \
        refused.stderr


def test_event_types_follow_the_syslog_priorities() -> None:
    """The sink that the service's lines go through in service mode: 3 and below an error, 4 a
    warning, anything else information; the UTF-8 line arrives whole in UTF-16."""
    cases = [  # priority, trace channel, the stub's type and event id
        (0, "err", "0x0001,0x0000,0xc0000003"), (3, "err", "0x0001,0x0000,0xc0000003"),
        (4, "warn", "0x0002,0x0000,0x80000002"), (5, "trace", "0x0004,0x0000,0x40000001"),
        (6, "trace", "0x0004,0x0000,0x40000001"), (7, "trace", "0x0004,0x0000,0x40000001"),
    ]
    env = {**os.environ, "QV7730TR_BUILD_DIR": str(windows_build().parent),
           "QV7730TR_WINEDEBUG": "+eventlog"}
    ran = subprocess.run([RUNNER, str(windows_build() / "reportEvents.exe"),
                          *(f"{priority}:line {priority} at 20 µs" for priority, _, _ in cases)],
                         env=env, capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    events = [line for line in ran.stderr.splitlines() if "ReportEventW" in line]
    assert len(events) == 2 * len(cases), events
    for (priority, channel, stub), stub_line, text_line in zip(cases, events[::2], events[1::2]):
        assert stub in stub_line, (priority, stub_line)
        assert text_line.endswith(f':{channel}:eventlog:ReportEventW L"line {priority} at 20 '
                                  '\\00b5s"'), (priority, text_line)
