"""What the service remembers survives it: a restart sets every route again, a kill -9 in the
middle of a burst loses no answered change, a reload loses and doubles nothing, a damaged
journal fails its chassis, a chassis that failed to open comes back through a reload."""

import json
import random
import socket
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import pytest

import qv7730tr
from conftest import CHASSIS, Service, register, wait_until
from qv7730tr.service import ServiceRefusedError, ServiceUnreachableError
from qv7730tr.sim import Simulation

Key = Tuple[int, int, int]  # source, destination, line


def test_restart_sets_the_routes_again(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
        alice.set_route(CHASSIS, 3, 2, 2, mode=1)
        alice.reserve(CHASSIS, 1, 7)
    assert service.terminate() == 0  # SIGTERM: a clean end
    sim.power_cycle()
    assert sim.routes() == set()
    service.start()
    assert sim.routes() == {(1, 2, 5, 0), (3, 2, 2, 1)}
    with service.client("bob") as bob:
        info = bob.chassis_info(CHASSIS)
    assert [(r["route"], r["client"]) for r in info["routes"]] == [("1:5>2:5", "alice"),
                                                                  ("3:2>2:2", "alice")]
    assert [(r["segment"], r["line"]) for r in info["reservations"]] == [(1, 7)]


def test_systemd_hears_ready_after_the_routes_are_back(service: Service, sim: Simulation,
                                                       tmp_path: Path) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
    assert service.terminate() == 0
    sim.power_cycle()
    # systemd's side of Type=notify: a datagram socket named by NOTIFY_SOCKET.
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
        notify.bind(str(tmp_path / "notify"))
        notify.settimeout(30)
        service.environment["NOTIFY_SOCKET"] = str(tmp_path / "notify")
        service.start(expect_ready=False)
        ready = notify.recv(4096).decode()
        routes_when_ready = sim.routes()
        assert ready.startswith("READY=1\n") and "STATUS=" in ready
        assert routes_when_ready == {(1, 2, 5, 0)}
        assert service.terminate() == 0
        assert notify.recv(4096) == b"STOPPING=1"


def _burst(service: Service, name: str, lines: List[int], answered: Dict[Key, Optional[int]],
           in_flight: Dict[Key, Tuple[Optional[int], Optional[int]]], stop: threading.Event,
           rng: random.Random) -> None:
    """Sets and clears routes on the client's own lines; answered holds each route's mode as
    last answered (None: cleared), in_flight the request that got no answer."""
    with service.client(name) as client:
        for _ in range(200):
            if stop.is_set():
                return
            line = rng.choice(lines)
            source, destination = rng.choice([(1, 2), (2, 1), (2, 3), (3, 2)])
            key = (source, destination, line)
            mode = rng.choice([0, 1]) if line <= 3 else 0
            holds = answered.get(key)
            opposite = (destination, source, line)
            try:
                if holds is None:
                    in_flight[key] = (holds, mode)
                    # A set replaces the client's opposite direction in the same record.
                    in_flight[opposite] = (answered.get(opposite), None)
                    client.set_route(CHASSIS, source, destination, line, mode=mode)
                    answered[key] = mode
                    answered[opposite] = None
                else:
                    in_flight[key] = (holds, None)
                    client.clear_route(CHASSIS, source, destination, line)
                    answered[key] = None
            except ServiceRefusedError:
                pass  # refused: nothing changed
            except ServiceUnreachableError:
                return  # killed while this request ran: it stays in flight
            in_flight.pop(key, None)
            in_flight.pop(opposite, None)


def test_kill_during_a_burst_loses_no_answered_change(service: Service, sim: Simulation) -> None:
    rng = random.Random(7730)
    for round_number in range(3):
        service.start()
        stop = threading.Event()
        # Each client has lines of its own, so the model of each is exact.
        clients = {"alice": [0, 1], "bob": [2, 3], "carol": [4, 5], "dave": [6, 7]}
        answered: Dict[str, Dict[Key, Optional[int]]] = {n: {} for n in clients}
        in_flight: Dict[str, Dict[Key, Tuple[Optional[int], Optional[int]]]] = {
            n: {} for n in clients}
        if round_number > 0:
            # What the previous round left is known from the service itself.
            with service.client("observer") as observer:
                for route in observer.routes(CHASSIS):
                    key = (route["sourceSegment"], route["destinationSegment"],
                           route["sourceLine"])
                    answered[route["client"]][key] = route["mode"]
        threads = [threading.Thread(target=_burst,
                                    args=(service, n, lines, answered[n], in_flight[n], stop,
                                          random.Random(rng.random())))
                   for n, lines in clients.items()]
        for thread in threads:
            thread.start()
        time.sleep(rng.uniform(0.05, 0.6))
        service.kill()
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        sim.power_cycle()  # the bridges must come back from the journal alone
        service.start()
        with service.client("observer") as observer:
            held = {(r["sourceSegment"], r["destinationSegment"], r["sourceLine"]):
                    (r["client"], r["mode"]) for r in observer.routes(CHASSIS)}
        on_bridges = sim.routes()
        for name in clients:
            for key, mode in answered[name].items():
                if key in in_flight[name]:
                    before, after = in_flight[name][key]
                    allowed = {before, after}
                else:
                    allowed = {mode}
                got = held[key][1] if key in held and held[key][0] == name else None
                assert got in allowed, (name, key, got, allowed)
                bridge = (key[0], key[1], key[2], got) if got is not None else None
                assert bridge is None or bridge in on_bridges, (key, on_bridges)
        for key, (name, _) in held.items():  # nothing held that no request asked for
            assert key in answered[name] or key in in_flight[name], (name, key)
        assert len(on_bridges) == len(held)
        service.kill()


def test_reload_while_requests_run(service: Service, sim: Simulation) -> None:
    service.start()
    answers: Dict[str, List[int]] = {}
    errors: List[BaseException] = []

    def work(name: str, line: int) -> None:
        ids: List[int] = []
        try:
            with service.client(name) as client:
                for turn in range(12):
                    if turn % 2 == 0:
                        ids.append(client.set_route(CHASSIS, 1, 2, line)["event"])
                    else:
                        ids.append(client.clear_route(CHASSIS, 1, 2, line)["event"])
                client.set_route(CHASSIS, 2, 3, line)
        except BaseException as error:  # reported below
            errors.append(error)
        answers[name] = ids

    threads = [threading.Thread(target=work, args=(f"client{line}", line)) for line in range(4)]
    for thread in threads:
        thread.start()
    with service.client("operator") as operator:
        time.sleep(0.05)
        reloaded = operator.reload()
        for thread in threads:
            thread.join(timeout=120)
        assert errors == []
        routes = {r["route"] for r in operator.routes(CHASSIS)}
        history = operator.changes()["changes"]
    assert [c["state"] for c in reloaded["chassis"]] == ["open"]
    # Every request answered once: each event id once, each in the history once.
    every_id = [event for ids in answers.values() for event in ids]
    assert len(every_id) == len(set(every_id)) == 48
    history_ids = [change["id"] for change in history]
    assert set(every_id) <= set(history_ids) and len(history_ids) == len(set(history_ids))
    assert routes == {f"2:{line}>3:{line}" for line in range(4)}
    assert sim.routes() == {(2, 3, line, 0) for line in range(4)}


def test_damaged_journal_fails_its_chassis(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        for line in range(3):
            alice.set_route(CHASSIS, 1, 2, line)
    service.kill()
    journal = next((service.state / "journal").glob("*.journal"))
    data = bytearray(journal.read_bytes())
    data[len(data) // 2] ^= 0xFF  # inside a record that has others after it
    journal.write_bytes(bytes(data))
    service.start()
    with service.client("alice") as alice:
        failure = alice.chassis_info(CHASSIS)["failure"]
    assert failure["file"] == str(journal) and failure["record"] >= 2
    assert "CRC" in failure["message"] or "check" in failure["message"]
    assert journal.read_bytes() == bytes(data)  # left as it is


def test_missing_socket_folder_is_named(service: Service) -> None:
    folder = service.state.parent / "no-run-folder"
    service.start("--socket", str(folder / "service.sock"), expect_ready=False)
    assert service.process is not None
    assert service.process.wait(timeout=30) == 1
    message = service.stderr().strip().splitlines()[-1]
    assert f"the folder {folder} does not exist" in message and "--socket none" in message
    assert not folder.exists()


def test_torn_last_record_is_dropped(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 1)
        alice.set_route(CHASSIS, 1, 2, 2)
    service.kill()
    journal = next((service.state / "journal").glob("*.journal"))
    whole = journal.read_bytes()
    journal.write_bytes(whole[:-5])  # the service died writing its last record
    service.start()
    with service.client("alice") as alice:
        assert [r["route"] for r in alice.routes(CHASSIS)] == ["1:1>2:1"]


def test_configured_routes_come_back_at_every_start(service: Service, sim: Simulation,
                                                    tmp_path: Path) -> None:
    config = tmp_path / "chassisrouted.json"
    config.write_text(json.dumps({"chassis": [{"name": CHASSIS, "routes": [
        {"sourceSegment": 2, "sourceLine": 0, "destinationSegment": 3}]}]}))
    service.start("--config", str(config))
    assert sim.routes() == {(2, 3, 0, 0)}
    with service.client("alice") as alice:
        assert alice.routes(CHASSIS)[0]["client"] == "config"
        alice.clear_route(CHASSIS, 2, 3, 0, force=True)
    service.kill()
    service.start()
    assert sim.routes() == {(2, 3, 0, 0)}


def test_failed_chassis_is_listed_and_recovers_by_reload(service: Service, sim: Simulation,
                                                         environment: Dict[str, str],
                                                         sim_library: str) -> None:
    registry = Path(environment["QV7730TR_REGISTRY_ROOT"])
    register(registry, "Quorvane", "7730", "/nonexistent/libqv7730sim.so")  # a broken registration
    service.start()
    with service.client("alice") as alice:
        with pytest.raises(qv7730tr.ChassisNotFoundError) as failed:
            alice.set_route(CHASSIS, 1, 2, 5)
        listed = alice.chassis_info(CHASSIS)
        assert listed["state"] == "failed" and listed["failure"]["code"] == failed.value.code
        assert listed["failure"]["name"] is not None
        with pytest.raises(qv7730tr.ChassisNotFoundError):
            alice.reserve(CHASSIS, 1, 1)
        register(registry, "Quorvane", "7730", sim_library)
        with pytest.raises(qv7730tr.ChassisNotFoundError):
            alice.set_route(CHASSIS, 1, 2, 5)  # never opened again by itself
        # Named by no configuration and no journal, the failed chassis is forgotten by the
        # reload; the next set opens it anew.
        reloaded = alice.reload()
        assert reloaded["chassis"] == []
        alice.set_route(CHASSIS, 1, 2, 5)
        assert alice.chassis_info(CHASSIS)["state"] == "open"
    assert sim.routes() == {(1, 2, 5, 0)}
