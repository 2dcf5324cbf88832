"""Two clients on one chassis through the real service: each keeps its routes, the service's
refusals reach no bus, a client's own opposite direction is replaced, force takes over."""

from typing import Callable, List, Tuple

import pytest

import qv7730tr
from conftest import CHASSIS, Service
from qv7730tr.service import Client, ServiceRefusedError
from qv7730tr.sim import Simulation


def test_two_clients_keep_their_routes(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, source=1, destination=2, line=5)
        bob.set_route(CHASSIS, source=3, destination=2, line=2, mode=1)
        bob.reserve(CHASSIS, segment=3, line=6)
        held = {(r["route"], r["client"], r["mode"]) for r in alice.routes(CHASSIS)}
        info = alice.chassis_info(CHASSIS)
    assert held == {("1:5>2:5", "alice", 0), ("3:2>2:2", "bob", 1)}
    assert info["reservations"][0]["client"] == "bob"
    assert sim.routes() == {(1, 2, 5, 0), (3, 2, 2, 1)}


Step = Callable[[Client, Client], object]

# Alice acts first; bob's request is refused with the code, and no bridge write follows.
REFUSALS: List[Tuple[str, Step, Step, str]] = [
    ("double drive", lambda a, b: a.set_route(CHASSIS, 1, 2, 5),
     lambda a, b: b.set_route(CHASSIS, 3, 2, 5), "conflict"),
    ("opposite direction of another", lambda a, b: a.set_route(CHASSIS, 1, 2, 5),
     lambda a, b: b.set_route(CHASSIS, 2, 1, 5), "conflict"),
    ("another's route set", lambda a, b: a.set_route(CHASSIS, 1, 2, 5),
     lambda a, b: b.set_route(CHASSIS, 1, 2, 5, mode=0), "not_owner"),
    ("another's route cleared", lambda a, b: a.set_route(CHASSIS, 1, 2, 5),
     lambda a, b: b.clear_route(CHASSIS, 1, 2, 5), "not_owner"),
    # The library's clear would turn off alice's 1>2 on that bridge line.
    ("clear of a route not held", lambda a, b: a.set_route(CHASSIS, 1, 2, 5),
     lambda a, b: b.clear_route(CHASSIS, 2, 1, 5), "not_found"),
    ("route into a reserved line", lambda a, b: a.reserve(CHASSIS, 2, 4),
     lambda a, b: b.set_route(CHASSIS, 1, 2, 4), "reserved"),
    ("reserving a driven line", lambda a, b: a.set_route(CHASSIS, 3, 2, 1),
     lambda a, b: b.reserve(CHASSIS, 2, 1), "conflict"),
    ("reserving a reserved line", lambda a, b: a.reserve(CHASSIS, 1, 0),
     lambda a, b: b.reserve(CHASSIS, 1, 0), "conflict"),
    ("releasing another's line", lambda a, b: a.reserve(CHASSIS, 1, 0),
     lambda a, b: b.release(CHASSIS, 1, 0), "not_owner"),
]


@pytest.mark.parametrize("first,refused,code", [case[1:] for case in REFUSALS],
                         ids=[case[0] for case in REFUSALS])
def test_refusals_send_nothing(service: Service, sim: Simulation, first: Step, refused: Step,
                               code: str) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        first(alice, bob)
        before = (alice.chassis_info(CHASSIS), sim.routes())
        sim.clear_log()
        with pytest.raises(ServiceRefusedError) as refusal:
            refused(alice, bob)
        assert refusal.value.code == code
        assert "alice" in refusal.value.message  # who holds what conflicted
        assert sim.writes() == []
        after = alice.chassis_info(CHASSIS)
    assert (after["routes"], after["reservations"]) == (before[0]["routes"],
                                                        before[0]["reservations"])
    assert sim.routes() == before[1]


def test_own_opposite_direction_is_replaced(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
        answer = alice.set_route(CHASSIS, 2, 1, 5)
        routes = alice.routes(CHASSIS)
    assert [(s["call"], s["route"]) for s in answer["sent"]] == [("ClearRoute", "1:5>2:5"),
                                                                 ("SetRoute", "2:5>1:5")]
    assert [r["route"] for r in routes] == ["2:5>1:5"]
    assert sim.routes() == {(2, 1, 5, 0)}


def test_mode_change_by_owner_and_force_by_another(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 3)
        alice.set_route(CHASSIS, 1, 2, 3, mode=1)
        assert sim.routes() == {(1, 2, 3, 1)}
        bob.set_route(CHASSIS, 1, 2, 3, force=True)
        assert [(r["client"], r["mode"]) for r in bob.routes(CHASSIS)] == [("bob", 0)]
        alice.set_route(CHASSIS, 2, 3, 6)
        alice.reserve(CHASSIS, 1, 1)
        bob.release(CHASSIS, 1, 1, force=True)
        sim.clear_log()
        answer = bob.clear_all(CHASSIS, force=True)
        info = bob.chassis_info(CHASSIS)
    assert [s["call"] for s in answer["sent"]] == ["ClearAllRoutes"]
    assert info["routes"] == [] and info["reservations"] == []
    assert sim.routes() == set()


def test_clear_all_of_a_client_keeps_the_others(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 0)
        alice.set_route(CHASSIS, 2, 3, 1)
        bob.set_route(CHASSIS, 3, 2, 4)
        answer = alice.clear_all(CHASSIS)
        routes = bob.routes(CHASSIS)
    assert sorted(s["route"] for s in answer["sent"]) == ["1:0>2:0", "2:1>3:1"]
    assert [r["route"] for r in routes] == ["3:4>2:4"]
    assert sim.routes() == {(3, 2, 4, 0)}


def test_state_follows_the_library(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 3)
        sim.arm_fault(-52018)  # the next bridge write fails
        with pytest.raises(qv7730tr.BusFailureError) as failed:
            alice.set_route(CHASSIS, 1, 2, 3, mode=1)
        assert failed.value.code == -8
        # A failed set leaves the route as it was.
        assert [(r["route"], r["mode"]) for r in alice.routes(CHASSIS)] == [("1:3>2:3", 0)]
        sim.arm_fault(-52018)
        with pytest.raises(qv7730tr.BusFailureError):
            alice.clear_route(CHASSIS, 1, 2, 3)
        # The library forgets a route whose clear failed; the service keeps it as uncertain,
        # since the bridge may still carry it.
        assert [(r["route"], r.get("uncertain")) for r in alice.routes(CHASSIS)] == [
            ("1:3>2:3", True)]
        with pytest.raises(qv7730tr.InvalidRouteError) as invalid:
            alice.set_route(CHASSIS, 2, 2, 5)  # 1 to 3 is a route across both bridges
        assert invalid.value.code == -313065


def test_refusal_status_codes(service: Service) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 5)
        statuses = {}
        for name, step in (("conflict", lambda: bob.set_route(CHASSIS, 3, 2, 5)),
                           ("not_owner", lambda: bob.clear_route(CHASSIS, 1, 2, 5)),
                           ("not_found", lambda: bob.clear_route(CHASSIS, 2, 3, 0))):
            with pytest.raises(ServiceRefusedError) as refusal:
                step()
            statuses[name] = refusal.value.status
    assert statuses == {"conflict": 409, "not_owner": 403, "not_found": 404}
