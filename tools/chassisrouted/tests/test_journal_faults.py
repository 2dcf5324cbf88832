"""When the disk or the bus fails under the service: a full disk and a failed fdatasync (an
LD_PRELOAD shim under the journals) refuse the change and leave nothing of it behind, a damaged
record head is damage and never a torn tail, a journal that cannot be read fails its chassis
alone, compaction counts the records read at a start, and a clear whose bus write failed guards
its line."""

import os
import struct
import subprocess
import threading
import zlib
from pathlib import Path
from typing import Dict, List, Set, Tuple

import pytest

from conftest import CHASSIS, Service, build_folder, wait_until
from qv7730tr.service import ServiceRefusedError
from qv7730tr.sim import Simulation

import qv7730tr

SECOND = "Quorvane##7730##sim##2"


def journal_file(chassis: str) -> str:
    """The journal's file name: FNV-1a (64 bits) of the chassis name."""
    value = 0xCBF29CE484222325
    for byte in chassis.encode():
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}.journal"


def record(payload: bytes) -> bytes:
    """A record as the service writes it: length with the top bit set, CRC of the payload, CRC
    of those eight bytes, the payload."""
    head = struct.pack("<II", len(payload) | 0x80000000, zlib.crc32(payload))
    return head + struct.pack("<I", zlib.crc32(head)) + payload


def record_heads(data: bytes) -> List[Tuple[int, int]]:
    """(offset, head size) of every record of a journal the service wrote."""
    heads = []
    offset = 0
    while offset < len(data):
        first = struct.unpack_from("<I", data, offset)[0]
        size = 12 if first & 0x80000000 else 8
        heads.append((offset, size))
        offset += size + (first & 0x7FFFFFFF)
    return heads


def routes_of(service: Service, chassis: str = CHASSIS) -> Set[Tuple[str, bool]]:
    with service.client("reader") as reader:
        return {(r["route"], r.get("uncertain", False)) for r in reader.routes(chassis)}


def chassisroute_routes(service: Service, chassis: str) -> str:
    done = subprocess.run([str(build_folder() / "chassisroute"), "--service", service.socket,
                           "--client", "reader", "--chassis", chassis, "routes"],
                          capture_output=True, text=True, env=service.environment, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def faults(tmp_path: Path, environment: Dict[str, str]) -> Path:
    """The control file of the shim: "full", "sync" or "read NAME" while the disk is to fail."""
    shim = build_folder() / "libchassisrouted_faults.so"
    if not shim.is_file():
        pytest.skip(f"{shim} is not built")
    control = tmp_path / "faults"
    control.write_text("")
    environment["LD_PRELOAD"] = str(shim)
    environment["CHASSISROUTED_FAULTS"] = str(control)
    # AddressSanitizer wants its runtime first; the shim only wraps four calls.
    options = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (options + ":" if options else "") + "verify_asan_link_order=0"
    return control


@pytest.mark.parametrize("fault", ["full", "sync"])
def test_refused_change_leaves_nothing_behind(service: Service, sim: Simulation, faults: Path,
                                              fault: str) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 2)
        faults.write_text(fault)
        # A new route and a clear, both refused: the bridges are sent what undoes them.
        with pytest.raises(ServiceRefusedError) as refused:
            alice.set_route(CHASSIS, 1, 2, 3)
        assert refused.value.status == 503 and "journal" in str(refused.value)
        with pytest.raises(ServiceRefusedError):
            alice.clear_route(CHASSIS, 1, 2, 2)
        assert sim.routes() == {(1, 2, 2, 0)}
        assert routes_of(service) == {("1:2>2:2", False)}
        faults.write_text("")
        alice.set_route(CHASSIS, 1, 2, 4)  # acknowledged: the journal is written anew
        alice.set_route(CHASSIS, 1, 2, 5)  # ... and appended to again
    service.kill()
    sim.power_cycle()
    service.start()
    assert routes_of(service) == {("1:2>2:2", False), ("1:4>2:4", False), ("1:5>2:5", False)}
    assert sim.routes() == {(1, 2, 2, 0), (1, 2, 4, 0), (1, 2, 5, 0)}


def test_every_flipped_head_byte_is_damage(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 1)
        alice.set_route(CHASSIS, 1, 2, 2)
    service.kill()
    journal = service.state / "journal" / journal_file(CHASSIS)
    whole = journal.read_bytes()
    heads = record_heads(whole)
    assert len(heads) == 3 and all(size == 12 for _, size in heads)
    for number, (offset, size) in enumerate(heads, start=1):
        for at in range(offset, offset + size):
            damaged = bytearray(whole)
            damaged[at] ^= 0xFF
            journal.write_bytes(bytes(damaged))
            service.start()
            with service.client("reader") as reader:
                listed = reader.chassis_info(CHASSIS)
            service.kill()
            assert listed["state"] == "failed", f"byte {at}"
            assert (listed["failure"]["record"], listed["failure"]["offset"]) == (number, offset)
            assert journal.read_bytes() == bytes(damaged)  # left as it is
            assert not list(journal.parent.glob("*.torn-*"))
    journal.write_bytes(whole)
    service.start()
    assert routes_of(service) == {("1:1>2:1", False), ("1:2>2:2", False)}


def test_torn_tail_is_kept_and_named(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 1)
        alice.set_route(CHASSIS, 1, 2, 2)
    service.kill()
    journal = service.state / "journal" / journal_file(CHASSIS)
    whole = journal.read_bytes()
    last = record_heads(whole)[-1][0]
    journal.write_bytes(whole[:-3])  # the service died writing its last record
    service.start()
    assert routes_of(service) == {("1:1>2:1", False)}
    kept = list(journal.parent.glob(journal.name + ".torn-*"))
    assert len(kept) == 1 and kept[0].read_bytes() == whole[last:-3]
    assert str(kept[0]) in service.stderr()


def test_bad_journals_beside_a_good_one(service: Service, sim: Simulation, faults: Path) -> None:
    sim.configure([CHASSIS, SECOND])
    folder = service.state / "journal"
    folder.mkdir(parents=True)
    header = b'{"chassis":"%s","journal":"chassisrouted journal","version":1}' % SECOND.encode()
    change = (b'{"at":"2027-01-01T00:00:00.000Z","ops":[{"at":"2027-01-01T00:00:00.000Z",'
              b'"client":"alice","mode":0,"op":"set","route":[1,6,2,6]}]}')
    good = record(header) + record(change) + record(change.replace(b"[1,6,2,6]", b"[1,7,2,7]"))
    damaged = bytearray(good)
    damaged[len(record(header)) + 20] ^= 0x01  # in the payload of the second record
    second = folder / journal_file(SECOND)
    second.write_bytes(bytes(damaged))
    fifo = folder / "00000000000000f1.journal"
    os.mkfifo(fifo)
    loop = folder / "00000000000000f2.journal"
    loop.symlink_to(second)
    (folder / "00000000000000f3.journal").mkdir()
    unreadable = folder / "00000000000000f4.journal"
    unreadable.write_bytes(good)
    faults.write_text(f"read {unreadable.name}")  # the disk fails under it (EIO)
    # No hang on the FIFO (a start that hangs is ended after 30 s), no stop on any of them.
    guard = threading.Timer(30, lambda: service.process and service.process.kill())
    guard.start()
    try:
        service.start()
    finally:
        guard.cancel()
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 5)  # the good chassis serves
        listing = alice.request("GET", "/v1/chassis")
        failed = alice.chassis_info(SECOND)
        assert failed["state"] == "failed" and failed["failure"]["kind"] == "journal"
        assert (failed["failure"]["file"], failed["failure"]["record"],
                failed["failure"]["offset"]) == (str(second), 2, len(record(header)))
        with pytest.raises(ServiceRefusedError) as refused:
            alice.set_route(SECOND, 1, 2, 3)
        assert refused.value.status == 503 and str(second) in str(refused.value)
        assert f"(failed): {second}: record 2 at offset" in chassisroute_routes(service, SECOND)
        unread = {Path(entry["file"]).name: entry["message"] for entry in listing["unreadJournals"]}
        assert "FIFO" in unread[fifo.name]
        assert "symbolic link" in unread[loop.name]
        assert "folder" in unread["00000000000000f3.journal"]
        assert "Input/output error" in unread[unreadable.name]
        assert second.read_bytes() == bytes(damaged) and fifo.is_fifo()
        assert sim.routes(SECOND) == set()  # never opened
        # Repaired, and the others removed: a reload reads them again.
        second.write_bytes(good)
        for path in (fifo, loop, unreadable):
            path.unlink()
        faults.write_text("")
        (folder / "00000000000000f3.journal").rmdir()
        reloaded = alice.reload()
        assert {c["name"]: c["state"] for c in reloaded["chassis"]} == {CHASSIS: "open",
                                                                         SECOND: "open"}
        assert "unreadJournals" not in alice.request("GET", "/v1/chassis")
    assert sim.routes(SECOND) == {(1, 2, 6, 0), (1, 2, 7, 0)}
    assert sim.routes(CHASSIS) == {(1, 2, 5, 0)}


def test_journal_of_the_first_version_loads(service: Service, sim: Simulation) -> None:
    folder = service.state / "journal"
    folder.mkdir(parents=True)
    header = b'{"chassis":"%s","journal":"chassisrouted journal","version":1}' % CHASSIS.encode()
    change = (b'{"at":"2027-01-01T00:00:00.000Z","ops":[{"at":"2027-01-01T00:00:00.000Z",'
              b'"client":"alice","mode":0,"op":"set","route":[1,6,2,6]}]}')
    old = b"".join(struct.pack("<II", len(p), zlib.crc32(p)) + p for p in (header, change))
    journal = folder / journal_file(CHASSIS)
    journal.write_bytes(old)
    service.start()
    assert sim.routes() == {(1, 2, 6, 0)}
    with service.client("alice") as alice:
        alice.set_route(CHASSIS, 1, 2, 7)
    data = journal.read_bytes()
    assert data.startswith(old)
    assert [size for _, size in record_heads(data)] == [8, 8, 12]  # appended with a checked head
    service.kill()
    service.start()
    assert routes_of(service) == {("1:6>2:6", False), ("1:7>2:7", False)}


def count_records(journal: Path) -> int:
    return len(record_heads(journal.read_bytes()))


def test_compaction_counts_the_records_read_at_a_start(service: Service, sim: Simulation) -> None:
    journal = service.state / "journal" / journal_file(CHASSIS)
    for run in range(3):
        service.start()
        with service.client("alice") as alice:
            for i in range(400):
                if i % 2 == 0:
                    alice.set_route(CHASSIS, 1, 2, 1)
                else:
                    alice.clear_route(CHASSIS, 1, 2, 1)
        service.kill()
        # 1,000 records after the header at most, whatever the starts in between.
        assert count_records(journal) <= 1001, f"run {run}"
    service.start()
    assert routes_of(service) == set()


def test_failed_clear_guards_its_line(service: Service, sim: Simulation) -> None:
    service.start()
    with service.client("alice") as alice, service.client("bob") as bob:
        alice.set_route(CHASSIS, 1, 2, 5)
        sim.arm_fault(-52018)  # the next bridge write fails: the bridge keeps the route
        with pytest.raises(qv7730tr.BusFailureError):
            alice.clear_route(CHASSIS, 1, 2, 5)
        assert (1, 2, 5, 0) in sim.routes()
        assert routes_of(service) == {("1:5>2:5", True)}
        assert "uncertain: its clear failed" in chassisroute_routes(service, CHASSIS)
        sim.clear_log()
        for step in (lambda: bob.set_route(CHASSIS, 3, 2, 5),  # the same segment 2 line
                     lambda: bob.set_route(CHASSIS, 2, 1, 5),  # the other way on the bridge
                     lambda: bob.reserve(CHASSIS, 2, 5)):
            with pytest.raises(ServiceRefusedError) as refused:
                step()
            assert refused.value.code == "conflict" and "may still carry" in str(refused.value)
        assert sim.writes() == []
        alice.clear_route(CHASSIS, 1, 2, 5)  # the first clear that works lifts the guard
        assert sim.routes() == set() and routes_of(service) == set()
        bob.set_route(CHASSIS, 3, 2, 5)
        # A reload lifts it too: opening resets the bridges.
        sim.arm_fault(-52018)
        with pytest.raises(qv7730tr.BusFailureError):
            bob.clear_route(CHASSIS, 3, 2, 5)
        assert routes_of(service) == {("3:5>2:5", True)}
        bob.reload()
        assert wait_until(lambda: routes_of(service) == set())
        alice.set_route(CHASSIS, 1, 2, 5)
    assert sim.routes() == {(1, 2, 5, 0)}
