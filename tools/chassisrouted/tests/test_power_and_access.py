"""Power resume from logind on a private system bus (python-dbusmock), and access over TCP:
Host, Origin, media type, token and cookie, size and time limits."""

import http.client
import json
import os
import socket
import subprocess
import time
from typing import Dict

import pytest

from conftest import CHASSIS, Service, wait_until
from qv7730tr.sim import Simulation

SET_PATH = "/v1/chassis/Quorvane%23%237730%23%23sim%23%231/set"
SET_BODY = json.dumps({"client": "alice", "sourceSegment": 1, "sourceLine": 5,
                       "destinationSegment": 2})


def test_power_resume_from_logind(service: Service, sim: Simulation,
                                  environment: Dict[str, str]) -> None:
    dbusmock = pytest.importorskip("dbusmock")
    dbusmock.DBusTestCase.start_system_bus()
    try:
        logind, control = dbusmock.DBusTestCase.spawn_server_template(
            "logind", {}, stdout=subprocess.DEVNULL)
        # start_system_bus() names the private bus in this variable.
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
        service.start()
        with service.client("alice") as alice:
            alice.set_route(CHASSIS, 1, 2, 5)
            alice.set_route(CHASSIS, 3, 2, 1)
        # Give the service's match time to reach the bus before the signal.
        time.sleep(1.0)
        sim.power_cycle()
        assert sim.routes() == set()
        control.EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b", [True],
                           dbus_interface="org.freedesktop.DBus.Mock")
        control.EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b", [False],
                           dbus_interface="org.freedesktop.DBus.Mock")
        assert wait_until(lambda: sim.routes() == {(1, 2, 5, 0), (3, 2, 1, 0)}, 10)
        with service.client("alice") as alice:
            last = alice.chassis_info(CHASSIS)["lastResume"]
        assert last["reason"] == "power resume" and last["result"]["code"] == 0
        logind.terminate()
        logind.wait(timeout=10)
    finally:
        dbusmock.DBusTestCase.stop_dbus(dbusmock.DBusTestCase.system_bus_pid)


def test_failed_restore_is_retried_and_listed(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)
        sim.power_cycle()
        sim.arm_fault(-52018)  # the first attempt's first write fails
        answer = alice.resume(CHASSIS)
        assert answer["attempts"] == 2
        assert sim.routes() == {(1, 2, 5, 0)}


def raw(service: Service, method: str, path: str, body: str = "",
        headers: Dict[str, str] = {}) -> http.client.HTTPResponse:
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    connection.request(method, path, body=body.encode() if body else None, headers=headers)
    response = connection.getresponse()
    response.read()
    connection.close()
    return response


ACCESS_CASES = [
    ("foreign Host", {"Host": "attacker.example:7730"}, True, 403),
    ("no token", {}, False, 401),
    ("wrong token", {"Authorization": "Bearer " + "0" * 64}, False, 401),
    ("text/plain with a foreign Origin", {"Content-Type": "text/plain",
                                          "Origin": "http://attacker.example"}, True, 403),
    ("text/plain", {"Content-Type": "text/plain"}, True, 415),
]


@pytest.mark.parametrize("headers,with_token,status", [c[1:] for c in ACCESS_CASES],
                         ids=[c[0] for c in ACCESS_CASES])
def test_access_is_refused_and_changes_nothing(service: Service, sim: Simulation,
                                               headers: Dict[str, str], with_token: bool,
                                               status: int) -> None:
    service.start()
    sent = {"Content-Type": "application/json", **headers}
    if with_token:
        sent["Authorization"] = f"Bearer {service.token()}"
    response = raw(service, "POST", SET_PATH, SET_BODY, sent)
    assert response.status == status
    assert response.getheader("Access-Control-Allow-Origin") is None
    assert sim.routes() == set() and sim.writes() == []


def test_token_cookie_and_own_origin(service: Service, sim: Simulation) -> None:
    service.start()
    wrong = raw(service, "GET", "/?token=nope")
    assert wrong.status == 401
    response = raw(service, "GET", f"/?token={service.token()}")
    assert response.status == 303 and response.getheader("Location") == "/"
    cookie = response.getheader("Set-Cookie")
    name = f"qv7730tr-token-{service.port}"
    assert cookie.startswith(f"{name}={service.token()};")
    assert all(part in cookie for part in ("HttpOnly", "SameSite=Strict", "Path=/"))
    assert raw(service, "GET", "/").status == 200  # the page's files need no token
    headers = {"Cookie": f"{name}={service.token()}", "Content-Type": "application/json",
               "Origin": f"http://127.0.0.1:{service.port}"}
    assert raw(service, "POST", SET_PATH, SET_BODY, headers).status == 200
    assert sim.routes() == {(1, 2, 5, 0)}


def test_a_method_the_endpoint_does_not_serve_is_405_with_allow(service: Service,
                                                                  sim: Simulation) -> None:
    service.start()
    token = {"Authorization": f"Bearer {service.token()}", "Content-Type": "application/json"}
    for method, path, allowed in (("POST", "/v1/health", "GET"), ("GET", SET_PATH, "POST"),
                                  ("DELETE", "/v1/reload", "POST"), ("PUT", "/v1/events", "GET")):
        response = raw(service, method, path, SET_BODY if method != "GET" else "", token)
        assert (response.status, response.getheader("Allow")) == (405, allowed), (method, path)
    assert raw(service, "GET", "/v1/chassis/x/explode", headers=token).status == 404
    assert sim.routes() == set() and sim.writes() == []


BAD_BODIES = [
    ("malformed JSON", '{"client": "alice",'),
    ("wrong type", '{"client": "alice", "sourceSegment": "1", "sourceLine": 5, '
                   '"destinationSegment": 2}'),
    ("beyond 32 bits", '{"client": "alice", "sourceSegment": 4294967297, "sourceLine": 5, '
                       '"destinationSegment": 2}'),
    ("unknown field", '{"client": "alice", "sourceSegment": 1, "sourceLine": 5, '
                      '"destinationSegment": 2, "colour": "red"}'),
    ("long client name", json.dumps({"client": "x" * 65, "sourceSegment": 1, "sourceLine": 5,
                                     "destinationSegment": 2})),
    ("unprintable client name", json.dumps({"client": "a\tb", "sourceSegment": 1,
                                            "sourceLine": 5, "destinationSegment": 2})),
    ("not an object", "[1, 2]"),
]


@pytest.mark.parametrize("body", [c[1] for c in BAD_BODIES], ids=[c[0] for c in BAD_BODIES])
def test_bad_input_is_refused_and_changes_nothing(service: Service, sim: Simulation,
                                                  body: str) -> None:
    service.start()
    headers = {"Content-Type": "application/json", "Authorization": f"Bearer {service.token()}"}
    assert raw(service, "POST", SET_PATH, body, headers).status == 400
    not_utf8 = raw(service, "POST", "/v1/chassis/Quorvane%FF%23%237730/set", SET_BODY, headers)
    assert not_utf8.status == 400
    assert sim.writes() == []


def test_limits_and_a_stalled_client(service: Service, sim: Simulation) -> None:
    service.start()
    headers = {"Content-Type": "application/json", "Authorization": f"Bearer {service.token()}"}
    large = json.dumps({"client": "alice", "padding": "x" * (64 * 1024)})
    assert raw(service, "POST", SET_PATH, large, headers).status == 413
    # Half a request, then nothing: the others are served all the same.
    stalled = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    stalled.sendall(f"POST {SET_PATH} HTTP/1.1\r\nHost: 127.0.0.1:{service.port}\r\n"
                    f"Content-Length: 100\r\n".encode())
    started = time.monotonic()
    with service.tcp_client("bob") as bob:
        for line in range(4):
            bob.set_route(CHASSIS, 1, 2, line)
    assert time.monotonic() - started < 5
    stalled.close()
    assert len(sim.routes()) == 4


def test_history_and_event_stream(service: Service) -> None:
    service.start()
    with service.client("alice") as alice:
        first = alice.set_route(CHASSIS, 1, 2, 5)["event"]
        second = alice.clear_route(CHASSIS, 1, 2, 5)["event"]
        history = alice.changes(since=first - 1)
        assert [c["id"] for c in history["changes"]] == [first, second]
        assert alice.changes(since=second)["changes"] == []
        # Replay from the ring after the first event, then a live one.
        stream = alice.events(last_event_id=first)
        assert next(stream)["id"] == second
        third = alice.set_route(CHASSIS, 2, 3, 1)["event"]
        live = next(stream)
        assert live["id"] == third and live["kind"] == "set" and live["client"] == "alice"
        stream.close()
