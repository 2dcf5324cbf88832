"""Leases through qv7730tr.service against the real service: the context manager renews its
lease in the background and ends it on leaving, also by an exception, which propagates; a
lease's renewal and end belong to its own client."""

import threading
import time
from typing import Callable, List

import pytest

from qv7730tr.service import Client, ServiceRefusedError, reserve_step, set_step
from qv7730tr.sim import Simulation

from conftest import Running

CHASSIS = "Quorvane##7730##sim##1"


def wait_until(condition: Callable[[], bool], seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def renewers() -> List[str]:
    return [thread.name for thread in threading.enumerate() if thread.name.startswith("lease ")]


def test_the_context_manager_renews_its_lease_and_ends_it(service: Running,
                                                          sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 4)  # outside every lease: stays
        lapsing = alice.lease_new(CHASSIS, 2)  # the same 2 s, never renewed: the control
        alice.set_route(CHASSIS, 3, 2, 6, lease=lapsing["id"])
        with alice.lease(CHASSIS, seconds=2) as lease:
            answer = lease.changes([set_step(1, 3, 5), reserve_step(3, 7)])
            leased = [route for route in answer["routes"] if route["route"] == "1:5>3"]
            assert [route.get("lease") for route in leased] == [lease.id]
            assert [r.get("lease") for r in answer["reservations"]] == [lease.id]
            time.sleep(3.0)
            assert wait_until(lambda: lapsing["id"] not in
                              [held["id"] for held in alice.leases()], 10.0)
            assert lease.id in [held["id"] for held in alice.leases()]
            assert lease.renew_error is None
            assert sorted(route["route"] for route in alice.routes(CHASSIS)) == ["1:4>2:4",
                                                                                 "1:5>3"]
        assert lease.ended is not None and lease.ended["ended"] is True
        assert alice.leases() == []
        assert [route["route"] for route in alice.routes(CHASSIS)] == ["1:4>2:4"]
        assert alice.reservations(CHASSIS) == []
        assert sim.routes() == {(1, 2, 4, 0)}
        assert renewers() == []


def test_the_renewals_follow_seconds_given_to_renew(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice:
        with alice.lease(CHASSIS, seconds=30) as lease:
            lease.set_route(1, 2, 5)
            lease.renew(seconds=2)  # from now on the lease's own: renewed within them
            time.sleep(4.0)
            assert lease.id in [held["id"] for held in alice.leases()], lease.renew_error
            assert [route["route"] for route in alice.routes(CHASSIS)] == ["1:5>2:5"]
        assert lease.ended is not None and lease.ended["ended"] is True
        assert sim.routes() == set()


def test_the_lease_ends_when_the_block_ends_by_an_exception(service: Running,
                                                            sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice:
        with pytest.raises(RuntimeError, match="the sequence failed"):
            with alice.lease(CHASSIS, seconds=30) as lease:
                assert lease.allocate(1, [3], reserve=True)["line"] == 0
                lease.set_route(2, 1, 6)
                lease.reserve(1, 7)
                assert len(alice.routes(CHASSIS)) == 2
                raise RuntimeError("the sequence failed")
        assert lease.ended is not None and lease.ended["ended"] is True
        assert (alice.routes(CHASSIS), alice.reservations(CHASSIS)) == ([], [])
        assert sim.routes() == set()
        assert alice.leases() == []
        assert renewers() == []

        # An end that fails too does not hide the block's exception; without one it raises.
        with pytest.raises(KeyError):
            with alice.lease(CHASSIS, seconds=30) as gone:
                alice.lease_end(gone.id)
                raise KeyError("the sequence failed")
        assert isinstance(gone.end_error, ServiceRefusedError)
        assert gone.end_error.code == "not_found"
        with pytest.raises(ServiceRefusedError) as lost:
            with alice.lease(CHASSIS, seconds=30) as gone:
                alice.lease_end(gone.id)
        assert lost.value.code == "not_found"


def test_a_lease_belongs_to_its_client(service: Running, sim: Simulation) -> None:
    with Client(service.socket, client="alice") as alice, \
            Client(service.socket, client="bob") as bob:
        lease = alice.lease_new(CHASSIS, 60)
        alice.set_route(CHASSIS, 1, 2, 5, lease=lease["id"])
        for attempt in [lambda: bob.lease_renew(lease["id"]),
                        lambda: bob.lease_end(lease["id"]),
                        lambda: bob.set_route(CHASSIS, 3, 2, 1, lease=lease["id"]),
                        lambda: bob.reserve(CHASSIS, 3, 1, lease=lease["id"]),
                        lambda: bob.allocate(CHASSIS, 3, [1], lease=lease["id"]),
                        lambda: bob.changes(CHASSIS, [reserve_step(2, 1)], lease=lease["id"])]:
            with pytest.raises(ServiceRefusedError) as refused:
                attempt()
            assert (refused.value.code, refused.value.status) == ("not_owner", 403)
        with pytest.raises(ServiceRefusedError) as unknown:
            alice.lease_renew("l-0000000000000000")
        assert (unknown.value.code, unknown.value.status) == ("not_found", 404)
        assert [held["id"] for held in alice.leases()] == [lease["id"]]
        assert [route["route"] for route in bob.routes(CHASSIS)] == ["1:5>2:5"]
        assert bob.reservations(CHASSIS) == []
        assert sim.routes() == {(1, 2, 5, 0)}
