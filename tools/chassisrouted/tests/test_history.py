"""The history of changes across a restart: kept in the state folder, the ids of a new run above
the old ones, a reader continuing from an id of the run before, and a damaged history set aside
without keeping the service from starting."""

import http.client
import time
from pathlib import Path
from typing import List, Optional, Tuple

from conftest import CHASSIS, Service


def make_changes(service: Service, lines: range) -> List[int]:
    """Sets a route per line; returns the ids of the events they published."""
    with service.client("alice") as alice:
        before = alice.changes()["latest"]
        for line in lines:
            alice.set_route(CHASSIS, source=1, destination=2, line=line)
        return [event["id"] for event in alice.changes(before)["changes"]]


def read_stream(service: Service, last_event_id: int, wanted: int) -> Tuple[List[str], List[int]]:
    """Reads an event stream from last_event_id until wanted change events or 10 s; returns the
    kinds of its events in order and the ids of its changes."""
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    kinds: List[str] = []
    ids: List[int] = []
    try:
        connection.request("GET", "/v1/events", headers={
            "Accept": "text/event-stream", "Authorization": f"Bearer {service.token()}",
            "Last-Event-ID": str(last_event_id)})
        response = connection.getresponse()
        assert response.status == 200
        kind: Optional[str] = None
        event_id: Optional[int] = None
        deadline = time.monotonic() + 10
        while len(ids) < wanted and time.monotonic() < deadline:
            text = response.readline().decode("utf-8").rstrip("\r\n")
            if text.startswith("event:"):
                kind = text[6:].strip()
            elif text.startswith("id:"):
                event_id = int(text[3:].strip())
            elif text == "" and kind is not None:
                kinds.append(kind)
                if kind == "change" and event_id is not None:
                    ids.append(event_id)
                kind, event_id = None, None
    finally:
        connection.close()
    return kinds, ids


def test_a_clean_restart_keeps_the_history_and_ids_rise(service: Service) -> None:
    service.start()
    first = make_changes(service, range(0, 3))
    assert service.terminate() == 0
    service.start()
    second = make_changes(service, range(3, 5))
    assert min(second) > max(first)
    with service.client("bob") as bob:
        answer = bob.changes(first[0])
    assert [event["id"] for event in answer["changes"]] == first[1:] + second
    # Whole from before the restart: no gap for a reader at the first id.
    assert answer["oldest"] <= first[0] + 1


def test_after_a_kill_the_reader_is_told_of_a_gap_and_gets_what_is_held(
        service: Service) -> None:
    # Without a clean stop the history's tail may be lost: a reader from before is told so,
    # and still gets every change the history holds since its id.
    service.start()
    first = make_changes(service, range(0, 3))
    service.kill()
    service.start()
    second = make_changes(service, range(3, 5))
    assert min(second) > max(first)
    with service.client("bob") as bob:
        answer = bob.changes(first[0])
        assert [event["id"] for event in answer["changes"]] == first[1:] + second
        assert answer["oldest"] > first[0] + 1
        # A reader of the new run is not.
        assert bob.changes(second[0])["oldest"] <= second[0] + 1
    kinds, ids = read_stream(service, first[0], 4)
    assert kinds[0] == "gap"
    assert ids == first[1:] + second


def test_a_stream_continues_from_an_id_before_the_restart(service: Service) -> None:
    service.start()
    first = make_changes(service, range(0, 3))
    assert service.terminate() == 0
    service.start()
    second = make_changes(service, range(3, 4))
    kinds, ids = read_stream(service, first[0], 3)
    assert "gap" not in kinds
    assert ids == first[1:] + second


def test_only_an_id_the_history_never_held_is_a_gap(service: Service) -> None:
    # After a clean stop the last id kept continues without a gap; an id above it, from the run
    # before, is one the history may have lost.
    service.start()
    first = make_changes(service, range(0, 2))
    assert service.terminate() == 0
    service.start()
    second = make_changes(service, range(2, 3))
    for since, gap in [(first[-1], False), (first[-1] + 1, True)]:
        kinds, ids = read_stream(service, since, 1)
        assert (kinds[0] == "gap") == gap, since
        assert ids == second
        with service.client("bob") as bob:
            assert (bob.changes(since)["oldest"] > since + 1) == gap, since


def damage_first_record(path: Path) -> None:
    data = bytearray(path.read_bytes())
    data[13] ^= 0xFF  # a byte of the first payload: its CRC no longer matches, records follow
    path.write_bytes(bytes(data))


def test_a_damaged_history_is_set_aside_and_the_service_serves(service: Service) -> None:
    service.start()
    first = make_changes(service, range(0, 3))
    assert service.terminate() == 0
    history = service.state / "history"
    damage_first_record(history)
    damaged = history.read_bytes()
    service.start()
    aside = sorted(service.state.glob("history.damaged-*"))
    assert len(aside) == 1 and aside[0].read_bytes() == damaged
    assert str(aside[0]) in service.stderr()
    second = make_changes(service, range(3, 4))
    assert min(second) > max(first)
    with service.client("bob") as bob:
        answer = bob.changes(0)
    assert [event["id"] for event in answer["changes"]] == second
    # The history goes on in a new file.
    assert service.terminate() == 0
    service.start()
    with service.client("bob") as bob:
        assert [event["id"] for event in bob.changes(0)["changes"]] == second


def test_a_history_link_is_set_aside_not_followed(service: Service, tmp_path: Path) -> None:
    service.start()
    make_changes(service, range(0, 1))
    assert service.terminate() == 0
    target = tmp_path / "elsewhere"
    target.write_bytes(b"not a history")
    history = service.state / "history"
    history.unlink()
    history.symlink_to(target)
    service.start()
    make_changes(service, range(1, 2))
    assert target.read_bytes() == b"not a history"
    aside = sorted(service.state.glob("history.damaged-*"))
    assert len(aside) == 1 and aside[0].is_symlink()
    assert not history.is_symlink()
