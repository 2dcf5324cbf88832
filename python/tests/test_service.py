"""qv7730tr.service.Client against the real service (CHASSISROUTED names the built program):
the binding's exceptions for library codes, ServiceRefusedError for refusals, warnings, the
Unix socket and TCP with its token; routes across both bridges, multi-step changes whole or not
at all, allocation and free lines."""

import os
import pwd
import socket
import threading
import warnings
from pathlib import Path
from typing import Set, Tuple

import pytest

import qv7730tr
from qv7730tr.service import (
    Client,
    Destination,
    ServiceRefusedError,
    ServiceUnreachableError,
    clear_step,
    login_name,
    release_step,
    reserve_step,
    set_step,
)
from qv7730tr.sim import Simulation

from conftest import Running

CHASSIS = "Quorvane##7730##sim##1"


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


@pytest.mark.parametrize("answer", [
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\"",
    b"HTTP/1.1 2",
    b"NOT HTTP AT ALL\r\n\r\n",
], ids=["body cut short", "status line cut short", "no status line"])
def test_a_broken_answer_is_unreachable_not_an_http_exception(tmp_path: Path,
                                                              answer: bytes) -> None:
    # A service that dies while it answers: the client's callers (the lease's renewals among
    # them) expect ServiceUnreachableError, not http.client's own exceptions.
    path = str(tmp_path / "broken.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    listener.settimeout(10)

    def answer_once() -> None:
        try:
            peer, _ = listener.accept()
        except OSError:
            return
        with peer:
            peer.settimeout(10)
            peer.recv(65536)
            peer.sendall(answer)

    server = threading.Thread(target=answer_once, daemon=True)
    server.start()
    try:
        with pytest.raises(ServiceUnreachableError), Client(path, timeout=10) as client:
            client.health()
    finally:
        server.join(10)
        listener.close()
    assert not server.is_alive()


def test_the_default_client_name_is_the_login_name_of_the_real_uid(
        monkeypatch: pytest.MonkeyPatch) -> None:
    # USER and LOGNAME are the caller's word; cron, systemd units and setpriv leave them unset.
    monkeypatch.setenv("USER", "mallory")
    monkeypatch.setenv("LOGNAME", "mallory")
    expected = pwd.getpwuid(os.getuid()).pw_name
    assert login_name() == expected
    assert Client("/nonexistent.sock").client == expected
    assert Client("/nonexistent.sock", client="bench-3").client == "bench-3"


@pytest.mark.parametrize("source, destination, line, text, bridges", [
    (1, 3, 5, "1:5>3", {(1, 2, 5, 0), (2, 3, 5, 0)}),
    (3, 1, 0, "3:0>1", {(3, 2, 0, 0), (2, 1, 0, 0)}),
    (2, [1, 3], 7, "2:7>1,3", {(2, 1, 7, 0), (2, 3, 7, 0)}),
])
def test_a_route_across_both_bridges_is_one_route(
        service: Running, sim: Simulation, source: int, destination: Destination, line: int,
        text: str, bridges: Set[Tuple[int, int, int, int]]) -> None:
    with Client(service.socket, client="alice") as alice:
        held = alice.set_route(CHASSIS, source, destination, line)["held"]
        assert held is not None and held["route"] == text
        assert sim.routes() == bridges
        [entry] = alice.routes(CHASSIS)
        assert (entry["route"], len(entry["parts"])) == (text, 2)
        assert {part["group"] for part in entry["parts"]} == {text}
        with pytest.raises(ServiceRefusedError) as part_alone:
            first = entry["parts"][0]
            alice.clear_route(CHASSIS, first["sourceSegment"], first["destinationSegment"], line)
        assert part_alone.value.code == "conflict"
        alice.clear_route(CHASSIS, source, destination, line)
        assert alice.routes(CHASSIS) == []
        assert sim.routes() == set()


def test_a_change_of_several_steps_is_made_whole(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice:
        alice.set_route(CHASSIS, 3, 2, 1)
        answer = alice.changes(CHASSIS, [set_step(1, 3, 5), reserve_step(3, 6),
                                         clear_step(3, 2, 1), set_step(2, [1, 3], 2, mode=1)])
        assert (answer["done"], answer["undone"], answer["mayCarry"]) == (True, False, [])
        assert [step["kind"] for step in answer["steps"]] == ["set", "reserve", "clear", "set"]
        assert sorted(route["route"] for route in answer["routes"]) == ["1:5>3", "2:2>1,3"]
        assert [(r["segment"], r["line"]) for r in answer["reservations"]] == [(3, 6)]
        assert sim.routes() == {(1, 2, 5, 0), (2, 3, 5, 0), (2, 1, 2, 1), (2, 3, 2, 1)}
        assert answer["routes"] == alice.routes(CHASSIS)
        # One event for the whole change; changes(since) without steps still reads the history.
        history = alice.changes(since=0)
        assert history["latest"] == answer["event"]
        assert history["changes"][-1]["kind"] == "changes"
        assert alice.changes()["changes"] == alice.history()["changes"]


def test_a_refused_later_step_leaves_nothing(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice, \
            Client(service.socket, client="bob") as bob:
        bob.set_route(CHASSIS, 3, 2, 4)
        bob.reserve(CHASSIS, 1, 6)
        sim.clear_log()
        for steps, failed, code in [
                ([set_step(1, 2, 5), reserve_step(3, 6), set_step(1, 3, 4)], 2, "conflict"),
                ([reserve_step(3, 7), release_step(1, 6)], 1, "not_owner"),
                ([set_step(1, 2, 0), clear_step(1, 2, 1)], 1, "not_found")]:
            with pytest.raises(ServiceRefusedError) as refused:
                alice.changes(CHASSIS, steps)
            assert (refused.value.code, refused.value.answer["failedStep"]) == (code, failed)
            assert f"step {failed} " in refused.value.message
            assert refused.value.answer["sent"] == []
        # Values the library would refuse: the whole change, with the library's code, first.
        with pytest.raises(qv7730tr.InvalidRouteError) as invalid:
            alice.changes(CHASSIS, [set_step(1, 2, 5), set_step(1, 4, 5)])
        assert invalid.value.code == -313064
        assert invalid.value.answer is not None and invalid.value.answer["sent"] == []
        assert sim.writes() == []
        assert [route["route"] for route in alice.routes(CHASSIS)] == ["3:4>2:4"]
        assert [(r["client"], r["segment"], r["line"]) for r in
                alice.reservations(CHASSIS)] == [("bob", 1, 6)]


def test_a_bus_failure_part_way_undoes_the_steps_done(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 0)  # opens the chassis, so its writes are the steps'
        alice.clear_route(CHASSIS, 1, 2, 0)
        sim.arm_fault(-52018, nth=5)  # the second write of the second set
        with pytest.raises(qv7730tr.BusFailureError) as failed:
            alice.changes(CHASSIS, [set_step(1, 2, 5), set_step(3, 2, 6), reserve_step(1, 1)])
        answer = failed.value.answer
        assert answer is not None
        assert (answer["undone"], answer["failedStep"], answer["mayCarry"]) == (True, 1, [])
        undo = [call for call in answer["sent"] if call.get("undo")]
        assert undo and all(call["code"] == 0 for call in undo)
        assert (answer["routes"], answer["reservations"]) == ([], [])
        assert sim.routes() == set()
        assert alice.routes(CHASSIS) == []


def test_allocate_takes_the_lowest_line_free_for_the_client(service: Running,
                                                            sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice, \
            Client(service.socket, client="bob") as bob:
        bob.set_route(CHASSIS, 1, 2, 0)  # the bridge line
        bob.reserve(CHASSIS, 3, 1)  # a destination line
        bob.reserve(CHASSIS, 2, 1)  # the middle line
        bob.set_route(CHASSIS, 3, 2, 2)  # segment 2's line driven from the other side
        bob.set_route(CHASSIS, 2, 1, 4)  # the way back on bridge 1-2
        free = alice.free(CHASSIS, 1, [3])
        assert (free["free"], [t["line"] for t in free["taken"]]) == ([3, 5, 6, 7], [0, 1, 2, 4])
        assert all("bob" in taken["reason"] for taken in free["taken"])
        # bob's own reservation does not stand in his way, his routes do.
        assert bob.free(CHASSIS, 1, 3)["free"] == [1, 3, 5, 6, 7]

        allocation = alice.allocate(CHASSIS, 1, [3])
        assert (allocation["line"], allocation["route"]) == (3, "1:3>3")
        assert allocation["held"]["client"] == "alice"
        assert {(1, 2, 3, 0), (2, 3, 3, 0)} <= sim.routes()
        reserved = alice.allocate(CHASSIS, 1, 3, reserve=True)
        assert reserved["line"] == 5
        assert sorted((r["segment"], r["line"]) for r in reserved["reservations"]) == [(2, 5),
                                                                                      (3, 5)]
        assert alice.free(CHASSIS, 1, [3])["free"] == [6, 7]
        # Mode 1 only on lines 0 to 3: all of them taken, line 6 is not offered.
        with pytest.raises(ServiceRefusedError) as mode_1:
            alice.allocate(CHASSIS, 1, [2], mode=1)
        assert mode_1.value.code == "conflict"
        assert [reason["line"] for reason in mode_1.value.lines] == [0, 1, 2, 3]
        assert alice.allocate(CHASSIS, 1, [2])["line"] == 6
        assert alice.allocate(CHASSIS, 1, [3], lines=[2, 7, 1])["line"] == 7

        with pytest.raises(ServiceRefusedError) as none_free:
            alice.allocate(CHASSIS, 1, [3])
        assert (none_free.value.code, none_free.value.status) == ("conflict", 409)
        assert [reason["line"] for reason in none_free.value.lines] == list(range(8))
        assert all(reason["reason"] for reason in none_free.value.lines)
        assert alice.free(CHASSIS, 1, 3)["free"] == []


@pytest.mark.parametrize("name", ["site 3 bench", "a+b&c=d/é"])
def test_free_asks_for_the_clients_own_name(service: Running, sim: Simulation,
                                            name: str) -> None:
    with Client(service.socket, client=name) as client:
        client.reserve(CHASSIS, 3, 6)  # its own reservation does not stand in its way
        free = client.free(CHASSIS, 1, [3])
        assert (free["client"], free["free"]) == (name, list(range(8)))
