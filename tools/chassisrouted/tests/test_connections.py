"""The limits of connections: a flood of TCP connections without the token, the Unix socket's
share per peer uid, event streams that give their slot back, and the protocol's edges (HEAD of
a stream, Expect: 100-continue, transfer codings)."""

import json
import selectors
import socket
import time
from typing import List, Optional

import pytest

from conftest import CHASSIS, Service, wait_until
from qv7730tr.service import Client
from qv7730tr.sim import Simulation

SET_PATH = "/v1/chassis/Quorvane%23%237730%23%23sim%23%231/set"
SET_BODY = json.dumps({"client": "alice", "sourceSegment": 1, "sourceLine": 5,
                       "destinationSegment": 2}).encode()


def unix_connection(service: Service, timeout: float = 5) -> socket.socket:
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(timeout)
    connection.connect(service.socket)
    return connection


def read_until_closed(connection: socket.socket, seconds: float = 5) -> bytes:
    """Everything the service sends until it closes; fails when it does not within seconds."""
    received = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        connection.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            return received
        if not chunk:
            return received
        received += chunk
    raise AssertionError(f"still open after {seconds} s; received {received!r}")


def exchange(service: Service, data: bytes) -> bytes:
    with unix_connection(service) as connection:
        connection.sendall(data)
        return read_until_closed(connection)


def closed_within(sockets: List[socket.socket], seconds: float) -> int:
    """How many of the sockets the service closes within seconds (each read to its end)."""
    selector = selectors.DefaultSelector()
    for each in sockets:
        each.setblocking(False)
        selector.register(each, selectors.EVENT_READ)
    closed = 0
    deadline = time.monotonic() + seconds
    while closed < len(sockets) and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=max(0.0, deadline - time.monotonic())):
            try:
                data = key.fileobj.recv(65536)
            except (ConnectionResetError, BlockingIOError) as error:
                if isinstance(error, BlockingIOError):
                    continue
                data = b""
            if not data:
                selector.unregister(key.fileobj)
                closed += 1
    selector.close()
    return closed


def answered_at_once(service: Service) -> None:
    """A request on the Unix socket and one over TCP with the token, each on a new connection."""
    with Client(service.socket, client="alice", timeout=3) as alice:
        assert alice.health()["status"] == "ok"
    with Client(f"http://127.0.0.1:{service.port}", token=service.token(), client="bob",
                timeout=3) as bob:
        assert bob.health()["status"] == "ok"


def test_connections_without_the_token_lock_nobody_out(service: Service) -> None:
    service.start()
    # A connection that showed the token keeps the long idle limit.
    kept = socket.create_connection(("127.0.0.1", service.port), timeout=5)
    kept_request = (f"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:{service.port}\r\n"
                    f"Authorization: Bearer {service.token()}\r\n\r\n").encode()
    kept.sendall(kept_request)
    assert kept.recv(65536).startswith(b"HTTP/1.1 200")

    idle = [socket.create_connection(("127.0.0.1", service.port), timeout=5)
            for _ in range(200)]
    try:
        answered_at_once(service)
        # All but the 16 newest were closed at once; those go after 5 s without a byte.
        assert closed_within(idle, 2) >= 200 - 16
    finally:
        for each in idle:
            each.close()

    # Foreign-Host requests keep no connection alive past the 5 s limit: sent every 6 s here
    # (25 s in the field), each connection is closed before its second one.
    foreign = (f"GET /v1/health HTTP/1.1\r\nHost: rebound.example:{service.port}\r\n"
               f"Authorization: Bearer {service.token()}\r\n\r\n").encode()
    flood = [socket.create_connection(("127.0.0.1", service.port), timeout=5)
             for _ in range(200)]
    try:
        started = time.monotonic()
        for each in flood:
            try:
                each.sendall(foreign)
            except (BrokenPipeError, ConnectionResetError):
                pass
        # Half a head, then nothing: closed at the 5 s limit too, not at the request's 10 s.
        stalled = socket.create_connection(("127.0.0.1", service.port), timeout=5)
        stalled.sendall(f"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:{service.port}\r\n".encode())
        flood.append(stalled)
        answered_at_once(service)
        assert closed_within(flood, 8) == len(flood)
        assert 4.5 < time.monotonic() - started < 9.5  # the newest ones went at the 5 s limit
        answered_at_once(service)
    finally:
        for each in flood:
            each.close()
    # Past the waiting connections' limit, the one with the token is still served.
    kept.sendall(kept_request)
    assert kept.recv(65536).startswith(b"HTTP/1.1 200")
    kept.close()


def test_the_unix_socket_keeps_a_share_per_peer_uid(service: Service) -> None:
    service.start()
    held = [unix_connection(service) for _ in range(32)]
    try:
        with unix_connection(service) as one_more:
            try:
                one_more.sendall(b"GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass  # closed before the request came
            assert read_until_closed(one_more, 2) == b""
        with service.tcp_client("bob") as bob:
            assert bob.health()["status"] == "ok"
        held.pop().close()

        def served() -> bool:
            # Until the service has seen the close, the slot is still taken and a new
            # connection is closed at once, maybe before its request is written.
            with unix_connection(service) as again:
                try:
                    again.sendall(b"GET /v1/health HTTP/1.1\r\nHost: localhost\r\n"
                                  b"Connection: close\r\n\r\n")
                    return read_until_closed(again).startswith(b"HTTP/1.1 200")
                except (BrokenPipeError, ConnectionResetError):
                    return False

        assert wait_until(served, 2)
    finally:
        for each in held:
            each.close()


def open_stream(service: Service) -> Optional[socket.socket]:
    """An event stream on the Unix socket; None when the service refuses it."""
    connection = unix_connection(service)
    connection.sendall(b"GET /v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            break
        head += chunk
    if head.startswith(b"HTTP/1.1 200"):
        return connection
    connection.close()
    return None


def test_event_streams_give_their_slot_back(service: Service) -> None:
    service.start()
    # A HEAD gets the stream's head and no body, and holds no slot afterwards.
    for _ in range(20):
        answer = exchange(service, b"HEAD /v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
        head, _, body = answer.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200") and b"text/event-stream" in head
        assert body == b""
    streams = [open_stream(service) for _ in range(16)]
    assert all(streams)
    assert open_stream(service) is None  # all 16 taken
    # Readers that close give their slots back within a second, long before a heartbeat.
    for each in streams:
        assert each is not None
        each.close()
    reopened: List[socket.socket] = []
    deadline = time.monotonic() + 1
    while len(reopened) < 16 and time.monotonic() < deadline:
        stream = open_stream(service)
        if stream is None:
            time.sleep(0.02)
            continue
        reopened.append(stream)
    count = len(reopened)
    for each in reopened:
        each.close()
    assert count == 16


def test_the_configuration_sets_the_limits_and_health_reports_the_fixed_ones(
        service: Service, tmp_path) -> None:
    config = tmp_path / "chassisrouted.json"
    config.write_text(json.dumps({"limits": {"eventStreams": 2, "localConnectionsPerUid": 4}}))
    service.start("--config", str(config))
    with service.client("alice") as alice:
        health = alice.health()
    assert health["longestClientName"] == 64 and health["eventRetryMs"] == 2000
    streams = [open_stream(service) for _ in range(2)]
    try:
        assert all(streams)
        assert open_stream(service) is None  # the third of 2
        # Two streams and two more connections of this uid: the fifth is closed at once.
        held = [unix_connection(service) for _ in range(2)]
        one_more = unix_connection(service)
        one_more.sendall(b"GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert read_until_closed(one_more) == b""
        for each in held + [one_more]:
            each.close()
    finally:
        for each in streams:
            if each is not None:
                each.close()


@pytest.mark.parametrize("limits, reason", [
    ({"eventStreams": 0}, '"eventStreams" must be a whole number from 1 to 4096'),
    ({"chassis": "many"}, '"chassis" must be a whole number from 1 to 65536'),
    ({"changeHistory": 2.5}, '"changeHistory" must be a whole number'),
    ({"tcpConnections": 8, "waitingTcpConnections": 9},
     '"waitingTcpConnections" must not exceed "tcpConnections"'),
    ({"streams": 2}, 'unknown field "streams" in "limits"'),
    ([], '"limits" must be an object'),
])
def test_a_bad_limit_refuses_the_start_with_the_reason(service: Service, tmp_path, limits,
                                                       reason: str) -> None:
    config = tmp_path / "chassisrouted.json"
    config.write_text(json.dumps({"limits": limits}))
    service.start("--config", str(config), expect_ready=False)
    assert service.process is not None
    assert service.process.wait(timeout=30) == 1
    assert "is not valid" in service.stderr() and reason in service.stderr()
    assert not (service.state / "port").exists()


def test_expect_100_continue_is_answered_before_the_body(service: Service,
                                                         sim: Simulation) -> None:
    service.start()
    with unix_connection(service) as connection:
        connection.sendall(f"POST {SET_PATH} HTTP/1.1\r\nHost: localhost\r\n"
                           f"Content-Type: application/json\r\nContent-Length: {len(SET_BODY)}\r\n"
                           "Expect: 100-continue\r\nConnection: close\r\n\r\n".encode())
        interim = connection.recv(4096)
        assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
        connection.sendall(SET_BODY)
        assert read_until_closed(connection).startswith(b"HTTP/1.1 200")
    assert len(sim.routes()) == 1


HEALTH = b"GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
LAST_HEALTH = b"GET /v1/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
CHUNKED_SET = f"{len(SET_BODY):x}\r\n".encode() + SET_BODY + b"\r\n0\r\n\r\n"


@pytest.mark.parametrize("codings, body, status", [
    # The body is not read as the next request: one answer, then the close.
    (["gzip"], HEALTH, 400),
    (["identity"], HEALTH, 400),
    (["chunked, gzip"], HEALTH, 400),
    (["gzip, chunked"], CHUNKED_SET, 501),
    (["gzip", "chunked"], CHUNKED_SET, 501),
    (["chunked, chunked"], CHUNKED_SET, 501),
    (["chunked"], CHUNKED_SET, 200),
])
def test_transfer_codings(service: Service, sim: Simulation, codings: List[str], body: bytes,
                          status: int) -> None:
    service.start()
    fields = "".join(f"Transfer-Encoding: {coding}\r\n" for coding in codings)
    # A refusal ends the connection and drops what follows it; an accepted request is followed
    # by the one after it, which ends the connection.
    answer = exchange(service, f"POST {SET_PATH} HTTP/1.1\r\nHost: localhost\r\n"
                               f"Content-Type: application/json\r\n{fields}\r\n".encode() +
                      body + LAST_HEALTH)
    assert answer.count(b"HTTP/1.1 ") == (2 if status == 200 else 1), answer
    assert answer.startswith(f"HTTP/1.1 {status} ".encode()), answer
    assert len(sim.routes()) == (1 if status == 200 else 0)
    with service.client("alice") as alice:
        assert [c["name"] for c in alice.chassis()] == ([CHASSIS] if status == 200 else [])


def test_pipelined_requests_and_one_after_a_pause_on_a_kept_connection(service: Service) -> None:
    service.start()
    with unix_connection(service) as connection:
        connection.sendall(HEALTH * 3)  # one write: the last two wait in the buffer
        received = b""
        deadline = time.monotonic() + 5
        while received.count(b"HTTP/1.1 200") < 3 and time.monotonic() < deadline:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
        assert received.count(b"HTTP/1.1 200") == 3, received
        time.sleep(0.05)  # the next request comes after the thread went back to its event loop
        connection.sendall(LAST_HEALTH)
        assert read_until_closed(connection).startswith(b"HTTP/1.1 200")


def change(kind: str, line: int, last: bool = False) -> bytes:
    body = json.dumps({"client": "alice", "sourceSegment": 1, "sourceLine": line,
                       "destinationSegment": 2}).encode()
    return (f"POST {SET_PATH[:-len('set')]}{kind} HTTP/1.1\r\nHost: localhost\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
            f"{'Connection: close' + chr(13) + chr(10) if last else ''}\r\n").encode() + body


def answers_of(received: bytes) -> List[tuple]:
    """The (status, body) of each answer in received, in order."""
    answers = []
    while received:
        head, _, rest = received.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        length = next(int(line.split(b":")[1]) for line in lines
                      if line.lower().startswith(b"content-length:"))
        answers.append((int(lines[0].split()[1]), json.loads(rest[:length])))
        received = rest[length:]
    return answers


def test_pipelined_sets_and_clears_are_answered_in_order(service: Service, sim: Simulation) -> None:
    service.start()
    # Lines 1 to 3 set and cleared in turn; then line 5 cleared, which nobody holds, and set.
    steps = [(kind, line) for line in range(1, 4) for kind in ("set", "clear")]
    steps += [("clear", 5), ("set", 5)]
    requests = [change(kind, line, last=index == len(steps) - 1)
                for index, (kind, line) in enumerate(steps)]
    with unix_connection(service) as connection:
        connection.sendall(b"".join(requests))  # one write: all but the first wait in the buffer
        answers = answers_of(read_until_closed(connection))
    assert [status for status, _ in answers] == [200] * 6 + [404, 200], answers
    for (kind, line), (status, body) in zip(steps, answers):
        if status == 200:
            assert body["sent"][0]["call"] == ("SetRoute" if kind == "set" else "ClearRoute")
            assert body["sent"][0]["route"] == f"1:{line}>2:{line}", body
    assert {(route.source, route.destination, route.line) for route in sim.routes()} == {(1, 2, 5)}


def test_answers_of_whole_requests_are_not_held_for_one_that_is_not_whole(service: Service) -> None:
    service.start()
    third = change("set", 3, last=True)
    with unix_connection(service) as connection:
        connection.sendall(change("set", 1) + change("set", 2) + third[:40])
        received = b""
        deadline = time.monotonic() + 5
        while received.count(b"HTTP/1.1 200") < 2 and time.monotonic() < deadline:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
        assert received.count(b"HTTP/1.1 200") == 2, received
        connection.sendall(third[40:])
        received += read_until_closed(connection)
    assert [status for status, _ in answers_of(received)] == [200, 200, 200], received
