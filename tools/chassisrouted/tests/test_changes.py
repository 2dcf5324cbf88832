"""Routes across both bridges, changes of several steps, allocation and free lines through the
real service over the simulated chassis: what the bridges carry, what is listed, what a failed
bus write leaves, and what a restart brings back."""

import http.client
import json
import urllib.parse
from typing import Any, Dict, List, Optional, Set, Tuple

import pytest

from conftest import CHASSIS, Service
from qv7730tr.sim import Simulation

PATH = "/v1/chassis/" + urllib.parse.quote(CHASSIS, safe="")


def call(service: Service, method: str, path: str,
         body: Optional[Dict[str, Any]] = None) -> Tuple[int, Dict[str, Any]]:
    """One request over TCP with the token; the status and the answer's JSON."""
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    headers = {"Authorization": f"Bearer {service.token()}", "Content-Type": "application/json"}
    try:
        connection.request(method, path, body=None if body is None else json.dumps(body).encode(),
                           headers=headers)
        response = connection.getresponse()
        return response.status, json.loads(response.read())
    finally:
        connection.close()


def post(service: Service, what: str, body: Dict[str, Any]) -> Tuple[int, Dict[str, Any]]:
    return call(service, "POST", f"{PATH}/{what}", body)


def listed(service: Service) -> List[Tuple[str, str, List[str]]]:
    """(route, client, [parts]) of each listed route."""
    status, chassis = call(service, "GET", PATH)
    assert status == 200, chassis
    return [(entry["route"], entry["client"], [part["route"] for part in entry.get("parts", [])])
            for entry in chassis["routes"]]


def route(client: str, source: int, line: int, destinations: List[int],
          **more: Any) -> Dict[str, Any]:
    return {"client": client, "sourceSegment": source, "sourceLine": line,
            "destinations": destinations, **more}


# (source, destinations, the route's text, its parts, what the bridges carry)
COMPOSITES = [
    (1, [3], "1:5>3", ["1:5>2:5", "2:5>3:5"], {(1, 2, 5, 0), (2, 3, 5, 0)}),
    (3, [1], "3:5>1", ["3:5>2:5", "2:5>1:5"], {(3, 2, 5, 0), (2, 1, 5, 0)}),
    (2, [3, 1], "2:5>1,3", ["2:5>1:5", "2:5>3:5"], {(2, 1, 5, 0), (2, 3, 5, 0)}),
]


@pytest.mark.parametrize("source,destinations,text,parts,bridges", COMPOSITES,
                         ids=[case[2] for case in COMPOSITES])
def test_route_across_both_bridges(service: Service, sim: Simulation, source: int,
                                   destinations: List[int], text: str, parts: List[str],
                                   bridges: Set[Tuple[int, int, int, int]]) -> None:
    service.start()
    status, answer = post(service, "set", route("alice", source, 5, destinations))
    assert status == 200, answer
    assert [entry["route"] for entry in answer["sent"]] == parts
    assert sim.routes() == bridges
    assert listed(service) == [(text, "alice", parts)]
    # A part alone is refused and sends nothing; the whole is cleared in reverse order.
    sim.clear_log()
    status, answer = post(service, "clear", {"client": "alice", "sourceSegment": source,
                                             "sourceLine": 5,
                                             "destinationSegment": int(parts[0][4])})
    assert (status, answer["error"]["code"]) == (409, "conflict"), answer
    assert sim.writes() == []
    status, answer = post(service, "clear", route("alice", source, 5, destinations))
    assert status == 200, answer
    assert [entry["route"] for entry in answer["sent"]] == parts[::-1]
    assert sim.routes() == set()
    assert listed(service) == []


def bridge_writes_of_one_set(service: Service, sim: Simulation) -> int:
    """How many bridge writes one SetRoute makes once the bridges are set up (the first set
    after the opening writes more), counted on line 7 and cleared again."""
    for _ in range(2):
        sim.clear_log()
        assert post(service, "set", route("probe", 1, 7, [2]))[0] == 200
        writes = len(sim.writes())
        assert post(service, "clear", route("probe", 1, 7, [2]))[0] == 200
    assert writes > 0
    return writes


def test_bus_failure_on_the_second_part_clears_the_first(service: Service,
                                                         sim: Simulation) -> None:
    service.start()
    writes = bridge_writes_of_one_set(service, sim)
    sim.arm_fault(-52018, nth=writes + 1)  # the second part's first write
    status, answer = post(service, "set", route("alice", 1, 5, [3]))
    assert status == 502, answer
    assert answer["undone"] is True and answer["done"] is False
    assert answer["error"]["kind"] == "library"
    assert [(entry["call"], entry["route"], entry["undo"]) for entry in answer["sent"]] == [
        ("SetRoute", "1:5>2:5", False), ("SetRoute", "2:5>3:5", False),
        ("ClearRoute", "2:5>3:5", True), ("ClearRoute", "1:5>2:5", True)]
    assert answer["sent"][1]["code"] < 0
    assert answer["mayCarry"] == [] and answer["routes"] == []
    assert sim.routes() == set()
    assert listed(service) == []


def test_change_refused_by_a_step_sends_nothing(service: Service, sim: Simulation) -> None:
    service.start()
    assert post(service, "set", route("bob", 3, 4, [2]))[0] == 200
    sim.clear_log()
    steps = [{"kind": "reserve", "segment": 1, "line": 4},
             {"kind": "set", "sourceSegment": 1, "sourceLine": 4, "destinations": [3]}]
    status, answer = post(service, "changes", {"client": "alice", "steps": steps})
    assert status == 409, answer
    assert answer["failedStep"] == 1 and answer["sent"] == []
    assert answer["error"]["message"].startswith("step 1 (set 1:4>3): ")
    assert sim.writes() == []
    assert answer["reservations"] == []
    # Values the library refuses refuse the whole change with its code, before any call.
    steps[1]["destinations"] = [4]
    status, answer = post(service, "changes", {"client": "alice", "steps": steps})
    assert (status, answer["error"]["code"]) == (422, -313064), answer
    assert sim.writes() == []
    # Done whole: one event of kind "changes" with its steps.
    steps = [{"kind": "set", "sourceSegment": 1, "sourceLine": 6, "destinationSegment": 3},
             {"kind": "reserve", "segment": 3, "line": 6}]
    status, answer = post(service, "changes", {"client": "alice", "steps": steps})
    assert status == 200 and answer["done"] is True, answer
    assert [step.get("route") for step in answer["steps"]] == ["1:6>3", None]
    status, history = call(service, "GET", f"/v1/changes?since={answer['event'] - 1}")
    assert [(event["kind"], len(event["steps"])) for event in history["changes"]] == [
        ("changes", 2)]
    assert sim.routes() == {(3, 2, 4, 0), (1, 2, 6, 0), (2, 3, 6, 0)}


def test_allocate_takes_the_lowest_free_line_then_says_why_none(service: Service,
                                                                sim: Simulation) -> None:
    service.start()
    assert post(service, "set", route("bob", 2, 0, [3]))[0] == 200
    assert post(service, "set", route("bob", 3, 1, [2]))[0] == 200  # into segment 2, other side
    assert post(service, "reserve", {"client": "carol", "segment": 3, "line": 2})[0] == 200
    status, answer = post(service, "allocate", {"client": "alice", "source": 1,
                                                "destinations": [3], "reserve": True})
    assert status == 200, answer
    assert (answer["line"], answer["route"], answer["held"]["route"]) == (3, "1:3>3", "1:3>3")
    assert {(made["segment"], made["line"]) for made in answer["reservations"]} == {(2, 3),
                                                                                     (3, 3)}
    assert {(1, 2, 3, 0), (2, 3, 3, 0)} <= sim.routes()
    taken = [3]
    for _ in range(8):  # the lines left, one by one, until none is free
        status, answer = post(service, "allocate", {"client": "alice", "source": 1,
                                                    "destinations": [3]})
        if status != 200:
            break
        taken.append(answer["line"])
    assert taken == [3, 4, 5, 6, 7]
    assert (status, answer["error"]["code"]) == (409, "conflict"), answer
    reasons = {entry["line"]: entry["reason"] for entry in answer["lines"]}
    assert sorted(reasons) == list(range(8))
    assert reasons[0] == "segment 3 line 0 is driven already by route 2:0>3:0 of bob"
    assert reasons[1] == "segment 2 line 1 is driven already by route 3:1>2:1 of bob"
    assert reasons[2] == "segment 3 line 2 is reserved by carol"
    assert "1:4>2:4" in reasons[4] or "2:4>3:4" in reasons[4]
    # Mode 1 looks at lines 0 to 3 only.
    status, answer = post(service, "allocate", {"client": "dave", "source": 3,
                                                "destinations": [2], "mode": 1})
    assert status == 409 and [entry["line"] for entry in answer["lines"]] == [0, 1, 2, 3]


def test_free_lines_for_a_client_and_for_nobody(service: Service, sim: Simulation) -> None:
    service.start()
    assert post(service, "set", route("bob", 1, 1, [2]))[0] == 200
    assert post(service, "reserve", {"client": "bob", "segment": 3, "line": 4})[0] == 200
    sim.clear_log()

    def free(query: str) -> Dict[str, Any]:
        status, answer = call(service, "GET", f"{PATH}/free?{query}")
        assert status == 200, answer
        return answer

    for_bob = free("source=1&destinations=2,3&client=bob")
    assert (for_bob["destinations"], for_bob["client"]) == ([3], "bob")
    assert for_bob["free"] == [0, 2, 3, 4, 5, 6, 7]  # his own reservation is no hindrance
    for_alice = free("source=1&destinations=3&client=alice")
    assert for_alice["free"] == [0, 2, 3, 5, 6, 7]
    assert {entry["line"]: entry["reason"] for entry in for_alice["taken"]}[4] == (
        "segment 3 line 4 is reserved by bob")
    for_nobody = free("source=1&destinations=3&mode=1")
    assert (for_nobody["client"], for_nobody["free"]) == (None, [0, 2, 3])
    assert sim.writes() == []
    assert call(service, "GET", f"{PATH}/free?source=1")[0] == 400
    assert call(service, "GET", f"{PATH}/free?source=1&destinations=4")[0] == 400
    missing = "/v1/chassis/" + urllib.parse.quote("Quorvane##7730##sim##9", safe="")
    assert call(service, "GET", f"{missing}/free?source=1&destinations=3")[0] == 404


def test_journal_brings_the_routes_back_after_a_restart(service: Service,
                                                        sim: Simulation) -> None:
    service.start()
    assert post(service, "set", route("alice", 1, 5, [3], mode=0))[0] == 200
    steps = [{"kind": "set", "sourceSegment": 2, "sourceLine": 2, "destinations": [1, 3],
              "mode": 1}, {"kind": "reserve", "segment": 1, "line": 2}]
    assert post(service, "changes", {"client": "bob", "steps": steps})[0] == 200
    before = listed(service)
    bridges = sim.routes()
    service.kill()
    sim.power_cycle()
    assert sim.routes() == set()
    service.start()
    assert listed(service) == before == [("2:2>1,3", "bob", ["2:2>1:2", "2:2>3:2"]),
                                         ("1:5>3", "alice", ["1:5>2:5", "2:5>3:5"])]
    assert sim.routes() == bridges
    status, chassis = call(service, "GET", PATH)
    assert [(r["segment"], r["line"], r["client"]) for r in chassis["reservations"]] == [
        (1, 2, "bob")]
