"""chassisroute through the service: the same commands from two terminals, the exit statuses
(0 done, 1 library error, 2 usage, 3 refused, 4 not reachable), --direct and --force, and the
commands only the service knows."""

import json
import select
import socket
import subprocess
import time
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from conftest import CHASSIS, Service, build_folder
from qv7730tr.sim import Simulation


def chassisroute(service: Service, *words: str, client: str = "alice",
                 extra_env: Dict[str, str] = {}) -> Tuple[int, str, str]:
    env = {**service.environment, **extra_env}
    done = subprocess.run([str(build_folder() / "chassisroute"), "--service", service.socket,
                           "--client", client, "--chassis", CHASSIS, *words],
                          capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, done.stdout, done.stderr


def test_two_terminals_and_a_restart(service: Service, sim: Simulation) -> None:
    service.start()
    assert chassisroute(service, "set", "1:5>2") == (0, "route 1:5>2:5 mode 0 set\n", "")
    status, _, errors = chassisroute(service, "set", "3:5", "2:5", client="bob")
    assert status == 3
    assert errors == "refused: conflict: segment 2 line 5 is driven already by route 1:5>2:5 " \
                     "of alice\n"
    service.kill()
    sim.power_cycle()
    service.start()
    status, listed, _ = chassisroute(service, "routes")
    assert status == 0
    assert listed.splitlines()[0] == f"chassis {CHASSIS} (open)"
    assert listed.splitlines()[1].startswith("  route 1:5>2:5 mode 0  alice  since ")
    assert sim.routes() == {(1, 2, 5, 0)}


EXIT_CASES: List[Tuple[str, List[str], str, int, str]] = [
    ("another's route", ["clear", "1:5>2"], "bob", 3, "refused: not_owner: "),
    ("not held", ["clear", "2:5>1"], "bob", 3, "refused: not_found: "),
    ("reserved line", ["set", "1:4>2"], "bob", 3, "refused: reserved: "),
    ("library refuses", ["set", "2:5>2"], "bob", 1, "error -313065 "),
    ("usage", ["set", "1:x>2"], "bob", 2, "chassisroute: "),
    ("bad reservation", ["reserve", "2"], "bob", 2, "chassisroute: "),
]


@pytest.mark.parametrize("words,client,status,start", [c[1:] for c in EXIT_CASES],
                         ids=[c[0] for c in EXIT_CASES])
def test_exit_status(service: Service, sim: Simulation, words: List[str], client: str,
                     status: int, start: str) -> None:
    service.start()
    assert chassisroute(service, "set", "1:5>2")[0] == 0
    assert chassisroute(service, "reserve", "2:4")[0] == 0
    sim.clear_log()
    got, _, errors = chassisroute(service, *words, client=client)
    assert (got, errors[:len(start)]) == (status, start), errors
    assert sim.writes() == []


def test_unreachable_and_direct(service: Service, tmp_path: Path) -> None:
    dead = tmp_path / "dead.sock"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(dead))
    listener.close()  # the file stays, nothing accepts: a service that died
    done = subprocess.run([str(build_folder() / "chassisroute"), "--service", str(dead),
                           "--chassis", CHASSIS, "set", "1:5>2"], capture_output=True, text=True,
                          env=service.environment, timeout=60)
    assert done.returncode == 4 and "does not answer" in done.stderr
    service.start()
    assert chassisroute(service, "set", "1:5>2")[0] == 0
    env = {**service.environment, "QV7730TR_SERVICE": service.socket}
    direct = [str(build_folder() / "chassisroute"), "--direct", "--chassis", CHASSIS, "set",
              "2:1>3"]
    refused = subprocess.run(direct, capture_output=True, text=True, env=env, timeout=60)
    assert refused.returncode == 3 and "--force" in refused.stderr
    forced = subprocess.run(direct + ["--force"], capture_output=True, text=True, env=env,
                            timeout=60)
    assert forced.returncode == 0, forced.stderr


def test_script_reservations_reload_web_and_watch(service: Service, sim: Simulation,
                                                  tmp_path: Path) -> None:
    service.start()
    script = tmp_path / "routes.txt"
    script.write_text("set 2:1>3\nset 1:0>2 --mode 1\nshow\n")
    status, out, _ = chassisroute(service, "run", str(script))
    assert status == 0 and "route 1:0>2:0 mode 1 set" in out and "segment 3" in out
    assert chassisroute(service, "reserve", "3:6", client="bob")[1] == \
        "segment 3 line 6 reserved by bob\n"
    assert chassisroute(service, "release", "3:6")[0] == 3
    assert chassisroute(service, "release", "3:6", "--force")[0] == 0
    assert chassisroute(service, "reload") == (0, f"reloaded: chassis {CHASSIS} open\n", "")
    assert sim.routes() == {(2, 3, 1, 0), (1, 2, 0, 1)}
    status, url, _ = chassisroute(service, "web", extra_env={"QV7730TR_TOKEN": service.token()})
    assert (status, url) == (0, f"http://127.0.0.1:{service.port}/?token={service.token()}\n")
    watcher = subprocess.Popen([str(build_folder() / "chassisroute"), "--service", service.socket,
                                "watch", "--json"], stdout=subprocess.PIPE, text=True,
                               env=service.environment)
    try:
        assert watcher.stdout is not None
        # Changes until the stream shows one: it may open after the first of them.
        line = ""
        for attempt in range(50):
            chassisroute(service, "set" if attempt % 2 == 0 else "clear", "2:2>3", client="carol")
            if select.select([watcher.stdout], [], [], 0.2)[0]:
                line = watcher.stdout.readline()
                break
        event = json.loads(line)
        assert event["client"] == "carol" and event["kind"] in ("set", "clear")
    finally:
        watcher.kill()
        watcher.wait(timeout=30)


def test_routes_json_and_where_a_failed_opening_looked(service: Service) -> None:
    service.start()
    assert chassisroute(service, "set", "1:5>2")[0] == 0
    status, out, errors = chassisroute(service, "routes", "--json")
    assert (status, errors) == (0, "")
    listed = json.loads(out)  # one document
    assert listed["name"] == CHASSIS and listed["state"] == "open"
    assert [(r["route"], r["client"]) for r in listed["routes"]] == [("1:5>2:5", "alice")]

    unregistered = "Quorvane##7731##sim##1"
    folder = Path(service.environment["QV7730TR_REGISTRY_ROOT"]) / "SOFTWARE" / "PXISA" / \
        "Services" / "System Modules" / "Quorvane" / "7731"
    looked = ("looked for the system-module library in the registry key HKEY_LOCAL_MACHINE\\"
              "SOFTWARE\\PXISA\\Services\\System Modules\\Quorvane\\7731 (the folder "
              f"{folder} of the registry stand-in below QV7730TR_REGISTRY_ROOT), which does not "
              "exist")
    status, _, errors = chassisroute(service, "--chassis", unregistered, "set", "1:5>2")
    assert status == 1
    assert errors.startswith("error -52006 QV7730TR_ERROR_NOT_FOUND: ") and looked in errors
    status, out, _ = chassisroute(service, "routes", "--json", "--chassis", unregistered)
    failed = json.loads(out)
    assert failed["state"] == "failed" and failed["failure"]["during"] == f"opening ({looked})"
    # A library that is found and loads adds nothing to the code: no module counted.
    uncounted = "Quorvane##7730##sim##9"
    assert chassisroute(service, "--chassis", uncounted, "set", "1:5>2")[0] == 1
    status, out, _ = chassisroute(service, "routes", "--json", "--chassis", uncounted)
    assert json.loads(out)["failure"]["during"] == "opening"


def test_watch_ends_quietly_when_its_reader_leaves(service: Service) -> None:
    service.start()
    watcher = subprocess.Popen([str(build_folder() / "chassisroute"), "--service", service.socket,
                                "watch"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=service.environment)
    assert watcher.stdout is not None and watcher.stderr is not None
    watcher.stdout.close()  # the reader leaves before the first event
    try:
        for attempt in range(50):
            chassisroute(service, "set" if attempt % 2 == 0 else "clear", "2:2>3")
            if watcher.poll() is not None:
                break
            time.sleep(0.2)
        assert watcher.wait(timeout=30) == 141
        assert watcher.stderr.read() == b""
    finally:
        watcher.kill()
        watcher.wait(timeout=30)
        watcher.stderr.close()
