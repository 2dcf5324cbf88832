"""The service's threads: none kept per chassis (1,000 idle simulated chassis held open, with a
handful of threads once the start's have ended), and a chassis whose bus hangs holds up only its
own requests while another chassis goes on serving sets."""

import json
import os
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Dict, List

from conftest import FIRST_LINE, Service, wait_until
from qv7730tr.sim import Simulation

# The service's own threads (main, listeners, the log, the power watcher, ...) beside one per
# connection; the pool's end 10 s after their last job.
OWN_THREADS = 8

Json = Dict[str, Any]


def task_count(service: Service) -> int:
    assert service.process is not None
    return len(os.listdir(f"/proc/{service.process.pid}/task"))


def names(count: int) -> List[str]:
    return [f"Quorvane##7730##sim##{k}" for k in range(1, count + 1)]


def sent_fine(answer: Json) -> bool:
    return bool(answer["sent"]) and all(call["code"] == 0 for call in answer["sent"])


def start_with(service: Service, sim: Simulation, tmp_path: Path, chassis: List[str],
               simulated: int) -> None:
    sim.configure(chassis[:simulated])
    config = tmp_path / "chassisrouted.json"
    config.write_text(json.dumps({"chassis": [{"name": name, "routes": []} for name in chassis]}))
    # The failed openings are logged before the first line.
    service.start("--config", str(config), expect_ready=False)
    assert service.process is not None and service.process.stdout is not None
    for _ in range(len(chassis) + 1):
        line = service.process.stdout.readline().decode()
        if FIRST_LINE.match(line.strip()) or not line:
            break
    assert FIRST_LINE.match(line.strip()), f"{line!r}; stderr: {service.stderr()}"
    service.port = int((service.state / "port").read_text())


def test_a_thousand_idle_chassis_hold_no_thread_of_their_own(service: Service, sim: Simulation,
                                                             tmp_path: Path) -> None:
    chassis = names(1000)
    start_with(service, sim, tmp_path, chassis, len(chassis))
    with service.client() as client:
        states = [c["state"] for c in client.chassis()]
        assert states.count("open") == len(chassis), f"{len(states)} chassis: {set(states)}"
        assert sent_fine(client.set_route(chassis[0], source=1, destination=2, line=5))
        # The start opened the chassis side by side; those threads end once idle.
        assert wait_until(lambda: task_count(service) <= OWN_THREADS + 1, 60), \
            f"{task_count(service)} threads with 1,000 idle chassis and one connection"


def test_hung_buses_hold_up_only_their_own_chassis(service: Service, sim: Simulation,
                                                   tmp_path: Path) -> None:
    chassis = names(18)
    hung, serving = chassis[:17], chassis[17]
    start_with(service, sim, tmp_path, chassis, len(chassis))
    hang = Path(sim.state_folder()) / "hang"

    def sets(count: int) -> float:
        started = time.monotonic()
        with service.client("carol") as client:
            for k in range(count):
                if k % 2 == 0:
                    answer = client.set_route(serving, source=1, destination=2, line=5)
                else:
                    answer = client.clear_route(serving, source=1, destination=2, line=5)
                assert sent_fine(answer)
        return time.monotonic() - started

    usual = sets(100)
    lines = "".join(f"sim\t{name.rsplit('##', 1)[1]}\n" for name in hung)
    (hang.parent / "hang.new").write_text(lines)
    os.replace(hang.parent / "hang.new", hang)
    clients = [service.client(f"stuck-{k}") for k in range(len(hung))]
    try:
        with ThreadPoolExecutor(len(hung)) as pool:
            stuck = [pool.submit(client.set_route, name, 1, 2, 6)
                     for client, name in zip(clients, hung)]
            time.sleep(0.5)
            assert not any(done.done() for done in stuck), "a hung bus answered"
            # Generous: a fault here is a wait without end, not a slower rate.
            during = sets(100)
            assert during < 20 * usual + 10, f"100 sets took {during:.2f} s, {usual:.2f} s before"
            with service.client("dave") as reader:
                assert len(reader.chassis()) == 18
            hang.unlink()
            for done in stuck:
                assert sent_fine(done.result(timeout=60))
    finally:
        if hang.exists():
            hang.unlink()
        for client in clients:
            client.close()
