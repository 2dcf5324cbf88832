"""The start and stop of a service nothing else may disturb: one service per state folder,
listeners before any bus traffic, SIGHUP, a state folder and token that others could have
written, links planted in the state folder, another service's socket."""

import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

from conftest import CHASSIS, NOT_REACHABLE, Service, build_folder, reachable_by_others, wait_until
from qv7730tr.sim import Simulation

NOBODY = 65534
STRANGER = 4242  # a uid with no passwd entry: neither the service's user nor root
AS_ROOT = os.geteuid() == 0


def program() -> str:
    # Resolved: a service run as another user cannot pass through a caller's private folder of
    # links (the sanitizer runs make one).
    return os.path.realpath(build_folder() / "chassisrouted")


def read_output(process: subprocess.Popen, needle: str, seconds: float = 10.0) -> str:
    """The service's standard output up to the first line holding needle."""
    assert process.stdout is not None
    descriptor = process.stdout.fileno()
    text = ""
    deadline = time.monotonic() + seconds
    while needle not in text and time.monotonic() < deadline:
        ready, _, _ = select.select([descriptor], [], [], 0.2)
        if ready:
            chunk = os.read(descriptor, 4096)
            if not chunk:
                break
            text += chunk.decode(errors="replace")
    assert needle in text, f"no {needle!r} in {text!r}"
    return text


def snapshot(folder: Path) -> Dict[str, tuple]:
    """Every file below folder with its content, inode and modification time."""
    result = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.name != "lock":
            status = path.stat()
            result[str(path)] = (path.read_bytes(), status.st_ino, status.st_mtime_ns)
    return result


@pytest.mark.parametrize("own_socket", [False, True], ids=["same-socket", "another-socket"])
def test_second_service_leaves_everything_alone(service: Service, sim: Simulation,
                                                tmp_path: Path, own_socket: bool) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    assert service.process is not None
    first_pid = service.process.pid
    log_before = sim.log()
    files_before = snapshot(service.state)
    trace = tmp_path / "second.trace"
    second_socket = str(tmp_path / "second.sock") if own_socket else service.socket
    traced = dict(service.environment)
    # LeakSanitizer cannot work under ptrace (the sanitizer runs of these tests).
    traced["ASAN_OPTIONS"] = ":".join(filter(None, [traced.get("ASAN_OPTIONS"),
                                                    "detect_leaks=0"]))
    second = subprocess.run(
        ["strace", "-f", "-qq", "-o", str(trace), "-e", "trace=%file,%network,%desc",
         program(), "--state-dir", str(service.state), "--socket", second_socket,
         "--listen", "127.0.0.1:0"],
        env=traced, capture_output=True, text=True, timeout=60)
    assert second.returncode == 1
    lines = second.stderr.strip().splitlines()
    assert len(lines) == 1 and f"pid {first_pid}" in lines[0], second.stderr
    assert sim.log() == log_before  # no bus acquired, no bridge reset, no route written
    assert snapshot(service.state) == files_before  # journal and DIR/port as they were
    calls = trace.read_text()
    assert "/journal" not in calls and "libqv7730sim" not in calls
    assert "bind(" not in calls and "listen(" not in calls
    assert not os.path.exists(str(tmp_path / "second.sock"))
    with service.client("alice") as alice:
        assert [r["route"] for r in alice.routes(CHASSIS)] == ["1:5>2:5"]
    assert sim.routes() == {(1, 2, 5, 0)}


def test_listener_that_cannot_bind_ends_the_start_before_the_bus(service: Service,
                                                                 sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    service.kill()
    sim.clear_log()
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        ended = subprocess.run(
            [program(), "--state-dir", str(service.state), "--socket", service.socket,
             "--listen", f"127.0.0.1:{port}"],
            env=service.environment, capture_output=True, text=True, timeout=60)
    assert ended.returncode == 1 and f"127.0.0.1:{port}" in ended.stderr
    assert sim.log() == ""  # the remembered route was not set again, the bridges not reset


def test_connections_wait_in_the_backlog_until_the_routes_are_back(service: Service,
                                                                   sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    service.kill()
    sim.power_cycle()
    sim.arm_fault(-52018, nth=5)  # the restore's first route write: tried again 1 s later
    service.start(expect_ready=False)
    assert service.process is not None and service.process.stdout is not None
    connection = socket.socket(socket.AF_UNIX)
    deadline = time.monotonic() + 10
    while True:  # the socket left by the kill refuses until the new one listens
        try:
            connection.connect(service.socket)
            break
        except OSError:
            assert time.monotonic() < deadline, "the socket never accepted"
            time.sleep(0.01)
    with connection:
        assert sim.routes() == set()  # accepted into the backlog while the restore waits
        ready, _, _ = select.select([service.process.stdout], [], [], 0)
        assert not ready, "the first line came before the socket accepted"
        connection.sendall(b"GET /v1/chassis HTTP/1.1\r\nHost: localhost\r\n"
                           b"Connection: close\r\n\r\n")
        connection.settimeout(30)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    listed = json.loads(answer.split(b"\r\n\r\n", 1)[1])["chassis"][0]
    assert listed["state"] == "open" and [r["route"] for r in listed["routes"]] == ["1:5>2:5"]
    assert sim.routes() == {(1, 2, 5, 0)}


def write_config(path: Path, routes: List[dict]) -> None:
    path.write_text(json.dumps({"chassis": [{"name": CHASSIS, "routes": routes}]}))


def route(source: int, line: int, destination: int, mode: int = 0) -> dict:
    return {"sourceSegment": source, "sourceLine": line, "destinationSegment": destination,
            "mode": mode}


def test_hangup_applies_the_configuration_without_disturbing_the_bridges(
        service: Service, sim: Simulation, tmp_path: Path) -> None:
    config = tmp_path / "chassisrouted.json"
    write_config(config, [route(2, 0, 3), route(1, 1, 2)])
    service.start("--config", str(config))
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
        alice.set_route(CHASSIS, 1, 2, 2)
    with service.client("bob") as bob:
        bob.set_route(CHASSIS, 1, 2, 1, force=True)  # taken over: no longer config's to clear
    assert sim.routes() == {(2, 3, 0, 0), (1, 2, 1, 0), (1, 2, 5, 0), (1, 2, 2, 0)}
    sim.clear_log()
    # Removed: 1:1>2 (bob's now, stays) and nothing else; changed: 2:0>3 to mode 1; added: 1:6>2
    # and 3:2>2 (alice's 1:2>2 drives segment 2 line 2: forced, as at a start).
    write_config(config, [route(2, 0, 3, 1), route(1, 6, 2)])
    assert service.process is not None
    service.process.send_signal(signal.SIGHUP)
    output = read_output(service.process, "set 1:6>2:6")
    assert wait_until(lambda: sim.routes() == {(2, 3, 0, 1), (1, 2, 1, 0), (1, 2, 5, 0),
                                               (1, 2, 2, 0), (1, 2, 6, 0)})
    assert "reset" not in sim.log() and "AcquireBus" not in sim.log()
    assert service.process.poll() is None
    with service.client("alice") as alice:
        held = {r["route"]: (r["client"], r["mode"]) for r in alice.routes(CHASSIS)}
    assert held == {"2:0>3:0": ("config", 1), "1:6>2:6": ("config", 0), "1:1>2:1": ("bob", 0),
                    "1:5>2:5": ("alice", 0), "1:2>2:2": ("alice", 0)}
    assert "clear 1:1>2:1" in output

    # A route removed from the file is cleared; a file that does not parse changes nothing.
    write_config(config, [route(2, 0, 3, 1)])
    service.process.send_signal(signal.SIGHUP)
    read_output(service.process, "clear 1:6>2:6")
    assert wait_until(lambda: (1, 2, 6, 0) not in sim.routes())
    sim.clear_log()
    config.write_text('{"chassis": [\n  {"name": "x",\n   "routes": [}\n]}\n')
    service.process.send_signal(signal.SIGHUP)
    said = read_output(service.process, "kept")
    assert "line 3" in said and str(config) in said
    time.sleep(0.3)
    assert sim.log() == "" and service.process.poll() is None
    with service.client("alice") as alice:
        assert len(alice.routes(CHASSIS)) == 4
    assert service.terminate() == 0


def test_route_set_at_a_hangup_ends_with_the_file_that_named_it(
        service: Service, sim: Simulation, tmp_path: Path) -> None:
    config = tmp_path / "chassisrouted.json"
    write_config(config, [route(2, 0, 3)])
    service.start("--config", str(config))
    write_config(config, [route(2, 0, 3), route(1, 7, 2)])
    assert service.process is not None
    service.process.send_signal(signal.SIGHUP)
    read_output(service.process, "set 1:7>2:7")
    service.kill()  # the journal holds 1:7>2 of config; the file drops it while stopped
    write_config(config, [route(2, 0, 3)])
    service.start("--config", str(config))
    with service.client("alice") as alice:
        assert [(r["route"], r["client"]) for r in alice.routes(CHASSIS)] == [
            ("2:0>3:0", "config")]
    assert sim.routes() == {(2, 3, 0, 0)}


def test_folders_are_0750_whatever_the_umask(service: Service, tmp_path: Path) -> None:
    previous = os.umask(0o077)
    try:
        service.start()
    finally:
        os.umask(previous)
    for folder in (service.state, service.state / "journal"):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o750, folder


# The state folder and its files, planted by someone else.

class Outside:
    """Folders outside pytest's base folder (which only its caller may enter), for a service
    run as another user through setpriv, or as the caller."""

    def __init__(self, uid: Optional[int]) -> None:
        self.uid = uid
        self.root = Path(tempfile.mkdtemp(prefix="chassisrouted-trust-", dir="/tmp"))
        self.root.chmod(0o755)
        self.give(self.root)  # where the service makes its socket
        self.state = self.root / "state"
        self.state.mkdir(mode=0o700)
        self.give(self.state)
        self.env = dict(os.environ)
        self.env["QV7730TR_REGISTRY_ROOT"] = str(self.root / "no-registry")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={self.root}/no-bus"

    def give(self, path: Path) -> None:
        if self.uid is not None:
            os.chown(path, self.uid, self.uid, follow_symlinks=False)

    def command(self) -> List[str]:
        if self.uid is None:
            return [program()]
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups",
                "--", program()]

    def service(self) -> Service:
        return Service(self.root, self.env, self.command())

    def run(self, *extra: str) -> subprocess.CompletedProcess:
        return subprocess.run(
            self.command() + ["--state-dir", str(self.state), "--socket",
                              str(self.root / "service.sock"), "--listen", "127.0.0.1:0",
                              *extra],
            env=self.env, capture_output=True, text=True, timeout=20)


@pytest.fixture(params=["as-caller", "as-nobody"])
def outside(request: pytest.FixtureRequest) -> Iterator[Outside]:
    if request.param == "as-nobody" and not AS_ROOT:
        pytest.skip("running the service as another user (setpriv) needs root")
    if request.param == "as-nobody" and not reachable_by_others(build_folder()):
        pytest.skip(NOT_REACHABLE)
    made = Outside(NOBODY if request.param == "as-nobody" else None)
    yield made
    shutil.rmtree(made.root, ignore_errors=True)


def plant_token(outside: Outside, case: str) -> Path:
    token = outside.state / "token"
    if case == "symbolic-link":
        elsewhere = outside.root / "chosen-token"
        elsewhere.write_text("0" * 64 + "\n")
        outside.give(elsewhere)
        token.symlink_to(elsewhere)
    elif case == "fifo":
        os.mkfifo(token)
        outside.give(token)
    else:
        token.write_text("0" * 64 + "\n")
        if case == "other-owner":
            os.chown(token, STRANGER, STRANGER)
        else:
            outside.give(token)
            token.chmod({"group-writable": 0o660, "world-writable": 0o646}[case])
    return token


@pytest.mark.parametrize("case", ["other-owner", "group-writable", "world-writable",
                                  "symbolic-link", "fifo"])
def test_planted_token_is_refused(outside: Outside, case: str) -> None:
    if case == "other-owner" and not AS_ROOT:
        pytest.skip("a file of another user is planted with chown, which needs root")
    token = plant_token(outside, case)
    ended = outside.run()
    assert ended.returncode == 1, ended.stderr
    assert str(token) in ended.stderr and "token" in ended.stderr
    expected = {"other-owner": f"uid {STRANGER}", "group-writable": "mode 0660",
                "world-writable": "mode 0646", "symbolic-link": "symbolic link",
                "fifo": "not a regular file"}[case]
    assert expected in ended.stderr, ended.stderr
    assert not (outside.root / "service.sock").exists()


def test_planted_links_are_never_written_through(outside: Outside) -> None:
    # A root-owned 0600 file that links at the service's temporary names point at.
    victim = outside.root / "victim"
    victim.write_text("not yours\n")
    victim.chmod(0o600)
    for name in ("token.new", "port.new"):
        (outside.state / name).symlink_to(victim)
        outside.give(outside.state / name)
    service = outside.service()
    try:
        service.start()
        assert victim.read_text() == "not yours\n"
        assert stat.S_IMODE(victim.stat().st_mode) == 0o600 and victim.stat().st_uid == 0
        for name in ("token", "port"):
            made = (outside.state / name).lstat()
            assert stat.S_ISREG(made.st_mode) and made.st_uid == (outside.uid or os.geteuid())
            assert not os.path.lexists(outside.state / f"{name}.new")
        assert stat.S_IMODE((outside.state / "token").stat().st_mode) == 0o640
    finally:
        service.kill()


@pytest.mark.parametrize("name", ["lock", "token", "journal"])
def test_link_in_the_state_folder_is_refused(outside: Outside, name: str) -> None:
    target = outside.root / "elsewhere"
    if name == "journal":
        target.mkdir()
    else:
        target.write_text("0" * 64 + "\n")
    outside.give(target)
    (outside.state / name).symlink_to(target)
    outside.give(outside.state / name)
    ended = outside.run()
    assert ended.returncode == 1 and "symbolic link" in ended.stderr, ended.stderr
    assert str(outside.state / name) in ended.stderr


FOLDER_CASES = {  # name: (folder below the state folder or "", mode, owner, expected words)
    "sticky-world-writable": ("", 0o1777, None, "mode 1777"),
    "group-writable": ("", 0o770, None, "mode 0770"),
    "other-owner": ("", 0o755, STRANGER, f"uid {STRANGER}"),
    "journal-world-writable": ("journal", 0o777, None, "mode 0777"),
    "journal-other-owner": ("journal", 0o700, STRANGER, f"uid {STRANGER}"),
}


@pytest.mark.parametrize("case", sorted(FOLDER_CASES))
def test_state_folder_others_may_write_to_is_refused(outside: Outside, case: str) -> None:
    below, mode, owner, words = FOLDER_CASES[case]
    if owner is not None and not AS_ROOT:
        pytest.skip("a folder of another user is made with chown, which needs root")
    folder = outside.state / below if below else outside.state
    folder.mkdir(exist_ok=True)
    outside.give(folder)
    if owner is not None:
        os.chown(folder, owner, owner)
    folder.chmod(mode)
    token = outside.state / "token"
    ended = outside.run()
    assert ended.returncode == 1, ended.stderr
    assert f"the folder {folder} " in ended.stderr and words in ended.stderr, ended.stderr
    if not below:
        assert not token.exists() and not (outside.state / "lock").exists()


def test_another_users_live_socket_is_left_alone() -> None:
    if not AS_ROOT:
        pytest.skip("a root-owned socket and a service of another user (setpriv) need root")
    if not reachable_by_others(build_folder()):
        pytest.skip(NOT_REACHABLE)
    outside = Outside(NOBODY)
    try:
        shared = outside.root / "shared"
        shared.mkdir()
        shared.chmod(0o777)  # a folder both may write to: removal is up to the service
        path = shared / "chassisrouted.sock"
        with socket.socket(socket.AF_UNIX) as live:
            live.bind(str(path))
            path.chmod(0o600)
            live.listen()
            ended = subprocess.run(
                outside.command() + ["--state-dir", str(outside.state), "--socket", str(path),
                                     "--listen", "127.0.0.1:0"],
                env=outside.env, capture_output=True, text=True, timeout=60)
            assert ended.returncode == 1
            assert str(path) in ended.stderr and "ermission denied" in ended.stderr
            assert stat.S_ISSOCK(path.lstat().st_mode) and path.stat().st_uid == 0
            with socket.socket(socket.AF_UNIX) as probe:
                probe.connect(str(path))  # still the live socket, still answering
    finally:
        shutil.rmtree(outside.root, ignore_errors=True)

