"""Who acted, as the kernel names the peer of the Unix socket, and what made-up chassis names
cost: a flood of them leaves no thread behind and never keeps a real chassis from opening.
Other users are played through setpriv, which needs root: those tests say so and skip
otherwise."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, Iterator, List

import pytest

from conftest import (CHASSIS, NOT_REACHABLE, ROOT, Service, build_folder,
                      reachable_by_others)
from qv7730tr.errors import ChassisRouteError
from qv7730tr.service import ServiceRefusedError

NOBODY = 65534        # "nobody" and "nogroup" in Debian's user database
NO_ENTRY_UID = 47301  # a uid with no passwd entry

_as_root = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("setpriv") is None,
    reason="another uid is played through setpriv, which needs root")
_reachable = pytest.mark.skipif(
    not (reachable_by_others(ROOT) and reachable_by_others(build_folder())),
    reason=NOT_REACHABLE)


def needs_root(test):  # type: ignore[no-untyped-def]
    return _as_root(_reachable(test))


def task_count(service: Service) -> int:
    assert service.process is not None
    return len(os.listdir(f"/proc/{service.process.pid}/task"))


def test_made_up_names_leave_no_thread_and_a_real_chassis_opens(service: Service) -> None:
    service.start()
    clients = [service.client(f"flood-{k}") for k in range(4)]
    try:
        for client in clients:
            client.chassis()  # each connection's thread exists before the first count
        before = task_count(service)

        def flood(k: int) -> None:  # 2,000 names in all, four connections side by side
            for i in range(k, 2000, len(clients)):
                with pytest.raises(ChassisRouteError):
                    clients[k].set_route(f"Nobody##7730##sim##{i}", source=1, destination=2,
                                         line=5)

        with ThreadPoolExecutor(len(clients)) as pool:
            for done in [pool.submit(flood, k) for k in range(len(clients))]:
                done.result(timeout=120)
        after = task_count(service)
        listed = [c for c in clients[0].chassis() if c["name"].startswith("Nobody")]
        answer = clients[0].set_route(CHASSIS, source=1, destination=2, line=5)
    finally:
        for client in clients:
            client.close()
    assert answer["held"]["route"] == "1:5>2:5"
    assert after <= before + 2, f"{before} threads before the flood, {after} after"
    assert len(listed) <= 64 and {c["state"] for c in listed} == {"failed"}


@pytest.fixture
def shared_socket(service: Service) -> Iterator[Service]:
    """The service with its socket in a folder that another uid may reach (pytest's own folder
    is its caller's alone)."""
    folder = tempfile.mkdtemp(prefix="chassisrouted-identity-")
    os.chmod(folder, 0o755)
    service.socket = os.path.join(folder, "service.sock")
    yield service
    service.kill()
    shutil.rmtree(folder, ignore_errors=True)


def start_shared(service: Service, *extra: str) -> None:
    service.start(*extra)
    os.chmod(service.socket, 0o666)


CLIENT_CODE = """
import json, os
from qv7730tr.service import Client, ServiceRefusedError
with Client(os.environ["SOCKET"], client=os.environ.get("CLIENT") or None) as c:
    try:
        print(json.dumps(c.set_route(os.environ["CHASSIS"], source=1, destination=2,
                                     line=int(os.environ["LINE"]))))
    except ServiceRefusedError as e:
        print(json.dumps({"refused": e.code, "status": e.status, "message": e.message}))
"""


def set_as(uid: int, gid: int, service: Service, line: int, client: str = "") -> Dict:
    """Sets 1:LINE>2 as uid:gid through the Python client, with no USER or LOGNAME set; the
    answer, or {"refused", "status", "message"}."""
    environment = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(ROOT / "python"),
                   "SOCKET": service.socket, "CHASSIS": CHASSIS, "LINE": str(line),
                   "CLIENT": client}
    done = subprocess.run(
        ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", sys.executable,
         "-c", CLIENT_CODE], env=environment, capture_output=True, text=True, timeout=60,
        check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def route_on(service: Service, line: int) -> Dict:
    with service.client("reader") as reader:
        return next(r for r in reader.routes(CHASSIS) if r["sourceLine"] == line)


def test_by_names_the_socket_peer_and_the_token(shared_socket: Service) -> None:
    service = shared_socket
    start_shared(service)
    me = pwd.getpwuid(os.getuid()).pw_name
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, source=1, destination=2, line=1)
    with service.tcp_client("page") as page:
        page.set_route(CHASSIS, source=1, destination=2, line=2)
    with service.client("alice") as alice:
        alice.reload()
    with service.tcp_client("page") as page:
        changes = page.changes()["changes"]
    assert route_on(service, 1)["by"] == {"uid": os.getuid(), "user": me}
    assert route_on(service, 1)["client"] == "alice"
    assert route_on(service, 2)["by"] == {"token": True}
    mine = {"uid": os.getuid(), "user": me}
    assert [(c["kind"], c["by"]) for c in changes] == [
        ("set", mine), ("set", {"token": True}), ("reload", mine)]
    # The journal keeps it: after a restart the listing still says who.
    service.kill()
    start_shared(service)
    assert route_on(service, 1)["by"] == {"uid": os.getuid(), "user": me}
    assert route_on(service, 2)["by"] == {"token": True}


@needs_root
def test_by_is_the_kernels_word_for_another_uid(shared_socket: Service) -> None:
    service = shared_socket
    start_shared(service)
    # The client claims to be alice; the service records who it is.
    answer = set_as(NOBODY, NOBODY, service, 3, client="alice")
    assert answer["held"]["client"] == "alice"
    assert answer["held"]["by"] == {"uid": NOBODY, "user": "nobody"}
    # A uid without a passwd entry is recorded as its number, and is the client's default name.
    answer = set_as(NO_ENTRY_UID, NO_ENTRY_UID, service, 4)
    assert answer["held"]["client"] == str(NO_ENTRY_UID)
    assert answer["held"]["by"] == {"uid": NO_ENTRY_UID, "user": str(NO_ENTRY_UID)}


@needs_root
def test_chassisroute_defaults_to_the_login_name_of_its_uid(shared_socket: Service) -> None:
    service = shared_socket
    start_shared(service)
    done = subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
         str(build_folder() / "chassisroute"), "--service", service.socket, "--chassis", CHASSIS,
         "set", "1:6>2"], env={"PATH": "/usr/bin:/bin", "USER": "mallory"},
        capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    route = route_on(service, 6)
    assert (route["client"], route["by"]) == ("nobody", {"uid": NOBODY, "user": "nobody"})


def write_config(service: Service, **fields: object) -> str:
    path = service.state.parent / "chassisrouted.json"
    path.write_text(json.dumps(fields))
    return str(path)


def test_bound_names_over_tcp_only_those_listed(service: Service) -> None:
    service.start("--config", write_config(service, clientNames="user", tokenClients=["page"]))
    with service.tcp_client("page") as page:
        page.set_route(CHASSIS, source=1, destination=2, line=1)
    with service.tcp_client("alice") as alice, pytest.raises(ServiceRefusedError) as refused:
        alice.set_route(CHASSIS, source=1, destination=2, line=2)
    assert (refused.value.code, refused.value.status) == ("unauthorised", 403)
    assert "tokenClients" in refused.value.message
    # Root over the socket may act under any name.
    if os.geteuid() == 0:
        with service.client("alice") as alice:
            alice.set_route(CHASSIS, source=1, destination=2, line=2)


# case, uid, gid, client name, refused; the group is "nogroup" (gid 65534), so the gid of
# the uid without an entry keeps nobody out of it
BOUND_CASES: List = [
    ("own name", NOBODY, NO_ENTRY_UID, "nobody", False),
    ("another's name", NOBODY, NO_ENTRY_UID, "alice", True),
    ("no passwd entry, its number", NO_ENTRY_UID, NO_ENTRY_UID, str(NO_ENTRY_UID), False),
    ("no passwd entry, another's name", NO_ENTRY_UID, NO_ENTRY_UID, "nobody", True),
    ("member of the group", NO_ENTRY_UID, NOBODY, "alice", False),
]


@needs_root
def test_bound_names_over_the_socket(shared_socket: Service) -> None:
    service = shared_socket
    start_shared(service, "--config",
                 write_config(service, clientNames="user", anyClientGroup="nogroup"))
    for line, (name, uid, gid, client, refused) in enumerate(BOUND_CASES):
        answer = set_as(uid, gid, service, line, client=client)
        if refused:
            assert answer.get("refused") == "unauthorised" and answer["status"] == 403, name
            assert f'"{client}"' in answer["message"], name
        else:
            assert answer["held"]["client"] == client, (name, answer)
