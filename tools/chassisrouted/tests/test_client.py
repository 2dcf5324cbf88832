"""chassisroute through the service: the same commands from two terminals, the exit statuses
(0 done, 1 library error, 2 usage, 3 refused, 4 not reachable), --direct and --force, the
commands only the service knows, routes across both bridges, allocate and free, leases, a
script as one change, and watch following the stream again after the service restarted."""

import json
import queue
import re
import select
import socket
import subprocess
import threading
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


COMPOSITES: List[Tuple[str, str, set]] = [
    # as written, as the service names it, the library routes on the bridges
    ("1:5>3", "1:5>3", {(1, 2, 5, 0), (2, 3, 5, 0)}),
    ("3:5>1", "3:5>1", {(3, 2, 5, 0), (2, 1, 5, 0)}),
    ("2:5>1,3", "2:5>1,3", {(2, 1, 5, 0), (2, 3, 5, 0)}),
    ("1:5>2,3", "1:5>3", {(1, 2, 5, 0), (2, 3, 5, 0)}),
    ("2:5>3,1", "2:5>1,3", {(2, 1, 5, 0), (2, 3, 5, 0)}),
    ("1:5>3:5", "1:5>3", {(1, 2, 5, 0), (2, 3, 5, 0)}),
]


@pytest.mark.parametrize("written,named,parts", COMPOSITES, ids=[c[0] for c in COMPOSITES])
def test_composite_route_set_listed_and_cleared_as_one(service: Service, sim: Simulation,
                                                       written: str, named: str,
                                                       parts: set) -> None:
    service.start()
    assert chassisroute(service, "set", written) == (0, f"route {named} mode 0 set\n", "")
    assert sim.routes() == parts
    listed = json.loads(chassisroute(service, "routes", "--json")[1])["routes"]
    assert [(r["route"], len(r["parts"])) for r in listed] == [(named, 2)]
    # Cleared whole by the form it was set with, its parts in reverse order.
    sim.clear_log()
    assert chassisroute(service, "clear", written) == (0, f"route {named} cleared\n", "")
    assert sim.routes() == set()
    assert json.loads(chassisroute(service, "routes", "--json")[1])["routes"] == []


def test_composite_part_refused_sets_nothing(service: Service, sim: Simulation) -> None:
    service.start()
    assert chassisroute(service, "set", "3:5>2", client="bob")[0] == 0
    sim.clear_log()
    status, out, errors = chassisroute(service, "set", "1:5>3")
    assert (status, out) == (3, "") and errors.startswith("refused: conflict: "), errors
    assert sim.writes() == [] and sim.routes() == {(3, 2, 5, 0)}


def test_allocate_prints_the_line_alone_and_free_lists_the_others(service: Service,
                                                                  sim: Simulation) -> None:
    service.start()
    assert chassisroute(service, "set", "2:0>3", client="bob")[0] == 0
    assert chassisroute(service, "reserve", "3:1", client="bob")[0] == 0
    assert chassisroute(service, "free", "1", "3") == (0, "2 3 4 5 6 7\n", "")
    assert chassisroute(service, "allocate", "1", "3") == (0, "2\n", "")
    assert (1, 2, 2, 0) in sim.routes() and (2, 3, 2, 0) in sim.routes()
    status, out, _ = chassisroute(service, "allocate", "1>3", "--json")
    answer = json.loads(out)
    assert (status, answer["line"], answer["route"]) == (0, 3, "1:3>3")
    # Mode 1 only on lines 0 to 3: of 3 and 4 only 3, whose bridge 1-2 line is alice's own.
    status, out, errors = chassisroute(service, "allocate", "2", "1,3", "--mode", "1",
                                       "--lines", "3,4")
    assert (status, out) == (3, "") and "\n  line 3: " in errors, errors
    status, out, _ = chassisroute(service, "free", "1>3", "--json")
    assert (status, json.loads(out)["free"]) == (0, [4, 5, 6, 7])
    # Under --lease the line stays alone on standard output; the lease goes to standard error.
    status, out, errors = chassisroute(service, "allocate", "3", "1", "--lease", "60")
    assert (status, out) == (0, "4\n") and re.fullmatch(r"lease l-[0-9a-f]{16}\n", errors)


def test_allocate_with_every_line_taken_prints_each_reason(service: Service,
                                                           sim: Simulation) -> None:
    service.start()
    for line in range(8):
        assert chassisroute(service, "set", f"3:{line}>2", client="bob")[0] == 0
    sim.clear_log()
    status, out, errors = chassisroute(service, "allocate", "1", "3")
    assert (status, out) == (3, "")
    lines = errors.splitlines()
    assert lines[0].startswith("refused: conflict: no free line"), errors
    assert [line.split(":")[0] for line in lines[1:]] == [f"  line {n}" for n in range(8)]
    assert all("bob" in line for line in lines[1:]), errors
    assert sim.writes() == []
    assert chassisroute(service, "free", "1", "3")[1] == "\n"


def test_lease_new_renew_and_end(service: Service, sim: Simulation) -> None:
    service.start()
    status, out, errors = chassisroute(service, "lease", "new", "60")
    lease = out.strip()
    assert (status, errors) == (0, "") and re.fullmatch(r"l-[0-9a-f]{16}", lease), out
    assert chassisroute(service, "--lease-id", lease, "set", "1:5>2")[0] == 0
    assert chassisroute(service, "--lease-id", lease, "reserve", "2:6")[0] == 0
    status, out, _ = chassisroute(service, "lease", "renew", lease, "120")
    assert status == 0 and out.startswith(f"lease {lease} until 20"), out
    assert chassisroute(service, "lease", "end", lease, client="bob")[0] == 3  # not_owner
    listed = json.loads(chassisroute(service, "routes", "--json")[1])
    assert [r["lease"] for r in listed["routes"]] == [lease]
    status, out, _ = chassisroute(service, "lease", "end", lease)
    assert status == 0
    assert sorted(out.splitlines()) == sorted(["route 1:5>2:5 cleared",
                                               "segment 2 line 6 released",
                                               f"lease {lease} ended"]), out
    assert out.splitlines()[-1] == f"lease {lease} ended"
    assert sim.routes() == set()
    assert chassisroute(service, "lease", "end", lease)[0] == 3  # not_found


def test_lease_for_one_request(service: Service, sim: Simulation, tmp_path: Path) -> None:
    service.start()
    status, out, errors = chassisroute(service, "--lease", "60", "set", "1:5>2")
    assert (status, out) == (0, "route 1:5>2:5 mode 0 set\n")
    match = re.fullmatch(r"lease (l-[0-9a-f]{16})\n", errors)
    assert match, errors
    listed = json.loads(chassisroute(service, "routes", "--json")[1])
    assert listed["routes"][0]["lease"] == match.group(1)
    status, out, errors = chassisroute(service, "reserve", "3:4", "--lease", "60")
    assert (status, out) == (0, "segment 3 line 4 reserved by alice\n")
    assert errors.startswith("lease l-") and errors != f"lease {match.group(1)}\n", errors
    # A refused request leaves no lease behind.
    status, _, errors = chassisroute(service, "--lease", "60", "set", "3:5>2", client="bob")
    assert status == 3 and "lease l-" not in errors
    leases = json.loads(chassisroute(service, "lease", "list", "--json")[1])["leases"]
    assert [lease["client"] for lease in leases] == ["alice", "alice"]
    # A script's lines go one by one: what they did before the refused one stays, and so does
    # the lease it is held under.
    script = tmp_path / "routes.txt"
    script.write_text("set 2:6>3\nset 1:5>2\n")
    status, _, errors = chassisroute(service, "--lease", "60", "run", str(script), client="bob")
    match = re.search(r"^lease (l-[0-9a-f]{16})$", errors, re.MULTILINE)
    assert status == 3 and match, errors
    held = json.loads(chassisroute(service, "routes", "--json")[1])["routes"]
    assert [r["lease"] for r in held if r["client"] == "bob"] == [match.group(1)]
    # A script with a bad line does nothing, and so leaves no lease either.
    script.write_text("set 3:6>2\nbogus\n")
    status, out, errors = chassisroute(service, "--lease", "60", "run", str(script),
                                       client="carol")
    assert (status, out) == (2, "") and "lease l-" not in errors, errors
    leases = json.loads(chassisroute(service, "lease", "list", "--json")[1])["leases"]
    assert "carol" not in [lease["client"] for lease in leases]


def test_run_atomic_is_done_whole_or_not_at_all(service: Service, sim: Simulation,
                                                tmp_path: Path) -> None:
    service.start()
    assert chassisroute(service, "set", "3:6>2", client="bob")[0] == 0
    script = tmp_path / "change.txt"
    script.write_text("set 1:5>3\nreserve 2:2\nset 1:6>2\n")
    sim.clear_log()
    status, out, errors = chassisroute(service, "run", str(script), "--atomic")
    assert (status, out) == (3, "")
    assert errors.startswith("refused: conflict: step 2 ") and \
        errors.endswith(f"run: line 3 of {script} stopped the change; nothing of it is held\n"), \
        errors
    assert sim.writes() == [] and sim.routes() == {(3, 2, 6, 0)}

    script.write_text("set 1:5>3\nreserve 2:2\nset 1:3>2 --mode 1\nclear 1:3>2\n")
    status, out, errors = chassisroute(service, "run", str(script), "--atomic")
    assert (status, errors) == (0, ""), errors
    assert out == "route 1:5>3 mode 0 set\nsegment 2 line 2 reserved by alice\n" \
                  "route 1:3>2:3 mode 1 set\nroute 1:3>2:3 cleared\n"
    assert sim.routes() == {(3, 2, 6, 0), (1, 2, 5, 0), (2, 3, 5, 0)}
    script.write_text("clear 1:5>2,3\nrelease 2:2\n")
    status, out, _ = chassisroute(service, "run", str(script), "--atomic", "--json")
    answer = json.loads(out)  # one document
    assert (status, answer["done"], len(answer["steps"])) == (0, True, 2)
    assert sim.routes() == {(3, 2, 6, 0)}
    # A bus failure in the second part of the first step: what was done is undone, and said.
    held = sim.routes()
    script.write_text("set 1:7>3\nreserve 3:3\n")
    sim.arm_fault(-52022, nth=5)
    status, out, errors = chassisroute(service, "run", str(script), "--atomic")
    assert (status, out) == (1, "")
    assert errors.startswith("error -8 QV7730TR_ERROR_BUS_FAILURE: "), errors
    assert errors.endswith("the steps done were undone, in reverse order\n"
                           f"run: line 1 of {script} stopped the change; nothing of it is held\n")
    assert sim.routes() == held
    # Without --atomic the lines go one by one, reserve and release among them.
    script.write_text("reserve 1:7\nrelease 1:7\n")
    assert chassisroute(service, "run", str(script)) == \
        (0, "> reserve 1:7\nsegment 1 line 7 reserved by alice\n"
            "> release 1:7\nsegment 1 line 7 released\n", "")
    # A script of other commands is refused before anything is sent.
    script.write_text("set 1:4>2\nshow\n")
    status, out, errors = chassisroute(service, "run", str(script), "--atomic")
    assert (status, out) == (2, "")
    assert errors.startswith(f"chassisroute: {script}: line 2: 'show' cannot be part of one "
                             "change"), errors


def test_watch_follows_again_after_a_restart(service: Service, sim: Simulation) -> None:
    service.start()
    watcher = subprocess.Popen([str(build_folder() / "chassisroute"), "--service", service.socket,
                                "watch", "--json"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=service.environment)
    lines: "queue.Queue[str]" = queue.Queue()
    assert watcher.stdout is not None and watcher.stderr is not None
    reader = threading.Thread(target=lambda: [lines.put(line) for line in watcher.stdout],
                              daemon=True)
    reader.start()

    seen: List[dict] = []

    def event_of(client: str, change: List[str]) -> dict:
        """Makes the change until the stream shows an event of client (the stream may open
        after the first of them, or come back after it)."""
        for attempt in range(50):
            if attempt % 5 == 0:
                chassisroute(service, *change, client=client)
            try:
                seen.append(json.loads(lines.get(timeout=0.2)))
            except queue.Empty:
                continue
            if seen[-1].get("client") == client:
                return seen[-1]
        raise AssertionError(f"no event of {client}: {watcher.poll()}")

    try:
        first = event_of("carol", ["set", "2:2>3"])
        service.kill()
        service.start()
        # The stream comes back from the event it showed last: the later change follows it.
        later = event_of("dave", ["set", "1:1>2"])
        assert later["id"] > first["id"] and later["kind"] == "set"
        # A killed service may have lost its history's tail: the stream says so with a gap.
        gaps = [event for event in seen if event["kind"] == "gap"]
        assert len(gaps) == 1 and gaps[0]["oldest"] > first["id"], seen
        assert watcher.poll() is None
    finally:
        watcher.kill()
        watcher.wait(timeout=30)
    assert "following again in 1 s after event " in watcher.stderr.read()
