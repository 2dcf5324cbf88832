"""Leases through the real service over the simulation: what a lapsed lease held is cleared and
released on the bridges, in the journal and as an event; a renewed one holds; only its client
renews or ends it; one that lapsed while the service was down is not set again at start; a
reload during which a deadline passes does not end it then."""

import os
import threading
import time
from pathlib import Path
from typing import Any, Dict, List, Optional

import pytest

from conftest import CHASSIS, FIRST_LINE, Service, wait_until
from qv7730tr.service import Client, ServiceRefusedError
from qv7730tr.sim import Simulation

Json = Dict[str, Any]

OTHER = "Quorvane##7730##sim##2"


def chassis_path(chassis: str, action: str) -> str:
    return Client._chassis_path(chassis, action)  # pylint: disable=protected-access


def new_lease(client: Client, seconds: int, chassis: str = CHASSIS) -> Json:
    answer = client.request("POST", "/v1/leases",
                            {"client": client.client, "chassis": chassis, "seconds": seconds})
    return dict(answer["lease"])


def leased_set(client: Client, lease: str, source: int, destination: int, line: int,
               chassis: str = CHASSIS) -> Json:
    return client.request("POST", chassis_path(chassis, "set"),
                          {"client": client.client, "sourceSegment": source, "sourceLine": line,
                           "destinationSegment": destination, "lease": lease})


def leased_reserve(client: Client, lease: str, segment: int, line: int) -> Json:
    return client.request("POST", chassis_path(CHASSIS, "reserve"),
                          {"client": client.client, "segment": segment, "line": line,
                           "lease": lease})


def lease_ids(client: Client) -> List[str]:
    return [lease["id"] for lease in client.request("GET", "/v1/leases")["leases"]]


def journal_text(service: Service) -> str:
    folder = service.state / "journal"
    return "".join(path.read_bytes().decode("utf-8", "replace")
                   for path in folder.glob("*.journal"))


def start_logging(service: Service) -> List[str]:
    """Starts the service and returns the lines of its log before its first line."""
    service.start(expect_ready=False)
    assert service.process is not None and service.process.stdout is not None
    before: List[str] = []
    for _ in range(16):
        line = service.process.stdout.readline().decode()
        if not line or FIRST_LINE.match(line.strip()):
            break
        before.append(line.strip())
    assert FIRST_LINE.match(line.strip()), f"{before}; stderr: {service.stderr()}"
    service.port = int((service.state / "port").read_text())
    return before


def refusal(call) -> ServiceRefusedError:
    with pytest.raises(ServiceRefusedError) as refused:
        call()
    return refused.value


def test_a_lapsed_lease_clears_and_releases_what_it_holds(service: Service,
                                                          sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        lease = new_lease(alice, 1)
        assert lease["id"].startswith("l-") and len(lease["id"]) == 18
        assert (lease["client"], lease["chassis"], lease["seconds"]) == ("alice", CHASSIS, 1)
        held = leased_set(alice, lease["id"], 1, 2, 5)["held"]
        assert held["lease"] == lease["id"]
        leased_reserve(alice, lease["id"], 3, 6)
        composite = leased_set(alice, lease["id"], 1, 3, 4)  # 1:4>2:4 and 2:4>3:4
        assert composite["held"]["route"] == "1:4>3" and composite["held"]["lease"] == lease["id"]
        alice.request("POST", chassis_path(CHASSIS, "changes"),
                      {"client": "alice", "lease": lease["id"],
                       "steps": [{"kind": "reserve", "segment": 2, "line": 0}]})
        alice.set_route(CHASSIS, 2, 3, 1)  # not under the lease: it stays
        bob.set_route(CHASSIS, 3, 2, 7)
        info = alice.chassis_info(CHASSIS)
        assert [entry["id"] for entry in info["leases"]] == [lease["id"]]
        since = alice.changes()["latest"]
        assert wait_until(lambda: lease_ids(alice) == [], 10), "the lease did not lapse"
        info = alice.chassis_info(CHASSIS)
        changes = alice.changes(since)["changes"]
    assert sorted(route["route"] for route in info["routes"]) == ["2:1>3:1", "3:7>2:7"]
    assert info["reservations"] == [] and info["leases"] == []
    assert sim.routes() == {(2, 3, 1, 0), (3, 2, 7, 0)}
    expiry = [event for event in changes if event["kind"] == "lease-expiry"]
    assert len(expiry) == 1, changes
    assert expiry[0]["client"] == "lease-expiry" and expiry[0]["lease"] == lease["id"]
    # The composite is one step, its parts cleared in the reverse of the order they were set.
    assert [(step["kind"], step.get("route"), step.get("segment"), step.get("line"))
            for step in expiry[0]["steps"]] == [
        ("clear", "1:4>3", None, None), ("clear", "1:5>2:5", None, None),
        ("release", None, 2, 0), ("release", None, 3, 6)]
    assert [(call["call"], call["route"], call["step"]) for call in expiry[0]["sent"]] == [
        ("ClearRoute", "2:4>3:4", 0), ("ClearRoute", "1:4>2:4", 0), ("ClearRoute", "1:5>2:5", 1)]
    journal = journal_text(service)
    assert '"op":"leaseEnd"' in journal and lease["id"] in journal
    # What the journal holds after the lapse is what a restart sets again.
    assert service.terminate() == 0
    sim.power_cycle()
    service.start()
    assert sim.routes() == {(2, 3, 1, 0), (3, 2, 7, 0)}


def test_a_renewed_lease_holds_until_it_is_ended(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        lease = new_lease(alice, 1)
        leased_set(alice, lease["id"], 1, 2, 5)
        leased_reserve(alice, lease["id"], 2, 6)
        started = time.monotonic()
        renewed = lease
        while time.monotonic() - started < 2.5:  # more than twice its time
            time.sleep(0.3)
            renewed = alice.request("POST", f"/v1/leases/{lease['id']}/renew",
                                    {"client": "alice"})["lease"]
            assert sim.routes() == {(1, 2, 5, 0)}
        assert renewed["seconds"] == 1 and renewed["deadline"] > lease["deadline"]
        longer = alice.request("POST", f"/v1/leases/{lease['id']}/renew",
                               {"client": "alice", "seconds": 30})["lease"]
        assert longer["seconds"] == 30
        ended = alice.request("POST", f"/v1/leases/{lease['id']}/end", {"client": "alice"})
        info = alice.chassis_info(CHASSIS)
        assert lease_ids(alice) == []
        # Gone: a second end and a renew find nothing.
        again = refusal(lambda: alice.request("POST", f"/v1/leases/{lease['id']}/end",
                                              {"client": "alice"}))
    assert (again.status, again.code) == (404, "not_found")
    assert ended["ended"] is True and ended["done"] is True and ended["undone"] is False
    assert ended["lease"]["id"] == lease["id"]
    assert [(step["kind"], step.get("route"), step.get("segment")) for step in ended["steps"]] == [
        ("clear", "1:5>2:5", None), ("release", None, 2)]
    assert [(call["call"], call["route"], call["step"], call["undo"])
            for call in ended["sent"]] == [("ClearRoute", "1:5>2:5", 0, False)]
    assert ended["routes"] == [] and ended["reservations"] == [] and ended["mayCarry"] == []
    assert info["routes"] == [] and info["reservations"] == []
    assert sim.routes() == set()


def test_only_the_lease_s_client_renews_ends_or_uses_it(service: Service, sim: Simulation) -> None:
    sim.configure([CHASSIS, OTHER])
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        lease = new_lease(alice, 60)
        other = new_lease(alice, 60, OTHER)
        leased_set(alice, lease["id"], 1, 2, 5)
        cases = [
            ("renew by another", lambda: bob.request(
                "POST", f"/v1/leases/{lease['id']}/renew", {"client": "bob"}), 403, "not_owner"),
            ("end by another", lambda: bob.request(
                "POST", f"/v1/leases/{lease['id']}/end", {"client": "bob"}), 403, "not_owner"),
            ("set under another's lease", lambda: leased_set(bob, lease["id"], 2, 3, 1),
             403, "not_owner"),
            ("unknown id", lambda: alice.request(
                "POST", "/v1/leases/l-0123456789abcdef/renew", {"client": "alice"}),
             404, "not_found"),
            ("set under an unknown lease", lambda: leased_set(alice, "l-0123456789abcdef", 2, 3, 1),
             404, "not_found"),
            ("a lease of another chassis", lambda: leased_set(alice, other["id"], 2, 3, 1),
             400, "bad_request"),
            ("seconds beyond a day", lambda: alice.request(
                "POST", "/v1/leases", {"client": "alice", "chassis": CHASSIS, "seconds": 86401}),
             400, "bad_request"),
            ("the expiry's own name", lambda: alice.request(
                "POST", "/v1/leases", {"client": "lease-expiry", "chassis": CHASSIS,
                                       "seconds": 5}), 400, "bad_request"),
        ]
        sim.clear_log()
        outcomes = []
        for name, call, status, code in cases:
            refused = refusal(call)
            outcomes.append((name, refused.status, refused.code))
        assert sim.writes() == []
        info = alice.chassis_info(CHASSIS)
    assert outcomes == [(name, status, code) for name, _, status, code in cases]
    assert [(route["route"], route["lease"]) for route in info["routes"]] == [
        ("1:5>2:5", lease["id"])]
    assert [entry["deadline"] for entry in info["leases"]] == [lease["deadline"]]


def test_a_lease_that_lapsed_while_the_service_was_down_is_not_set_again(
        service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        lease = new_lease(alice, 1)
        leased_set(alice, lease["id"], 1, 2, 5)
        leased_reserve(alice, lease["id"], 1, 7)
        alice.set_route(CHASSIS, 3, 2, 2)
    assert service.terminate() == 0
    time.sleep(1.5)  # past its deadline
    sim.power_cycle()
    sim.clear_log()
    logged = start_logging(service)
    assert [line for line in logged if line.startswith("lease-expiry ")] == [
        f'lease-expiry chassis="{CHASSIS}" client="lease-expiry" lease={lease["id"]} '
        'sent=nothing code=0']
    # Line 5 of bridge 1-2 is written by no set at all: the start forgot the route before it
    # set the remembered ones again.
    line5 = [write for write in sim.writes() if write.command == 0x68 and write.word >> 3 == 5]
    assert line5 == []
    assert sim.routes() == {(3, 2, 2, 0)}
    with service.client("alice") as alice:
        info = alice.chassis_info(CHASSIS)
        changes = alice.changes()["changes"]
    assert [route["route"] for route in info["routes"]] == ["3:2>2:2"]
    assert info["reservations"] == [] and info["leases"] == []
    expiry = [event for event in changes if event["kind"] == "lease-expiry"]
    assert [(event["lease"], event["sent"]) for event in expiry] == [(lease["id"], [])]
    assert '"op":"leaseEnd"' in journal_text(service)


def test_a_deadline_during_a_reload_moves_past_it(service: Service, sim: Simulation) -> None:
    service.start()
    hang = Path(sim.state_folder()) / "hang"
    with service.client("alice") as alice, service.client("bob") as bob, \
            service.client("carol") as carol:
        lease = new_lease(alice, 2)
        leased_set(alice, lease["id"], 1, 2, 5)
        began = time.monotonic()
        (hang.parent / "hang.new").write_text("sim\t1\n")
        os.replace(hang.parent / "hang.new", hang)
        # A set on the hung bus keeps the chassis busy: the reload waits for it, holding the
        # chassis's requests, past the lease's deadline.
        stuck: List[Optional[Json]] = [None]
        setter = threading.Thread(target=lambda: stuck.__setitem__(
            0, bob.set_route(CHASSIS, 2, 3, 1)))
        setter.start()
        reloaded: List[Optional[Json]] = [None]
        reloader = threading.Thread(target=lambda: reloaded.__setitem__(0, carol.reload()))
        try:
            time.sleep(0.3)
            reloader.start()
            time.sleep(2.7 - (time.monotonic() - began))  # the deadline passes meanwhile
        finally:
            hang.unlink()
        setter.join(30)
        reloader.join(30)
        assert reloaded[0] is not None and not setter.is_alive()
        after_reload = time.monotonic()
        # The lease had about 1.7 s left when the reload began: it has them after its end.
        leases = alice.request("GET", "/v1/leases")["leases"]
        assert [entry["id"] for entry in leases] == [lease["id"]]
        assert leases[0]["deadline"] > lease["deadline"]
        assert (1, 2, 5, 0) in sim.routes()
        assert wait_until(lambda: lease_ids(alice) == [], 10), "the lease never lapsed"
        lapsed_after = time.monotonic() - after_reload
        assert lapsed_after > 0.8, f"it lapsed {lapsed_after:.2f} s after the reload"
    assert (1, 2, 5, 0) not in sim.routes()
