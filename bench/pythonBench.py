"""pythonBench.py BUILD_FOLDER - the Python binding's route requests against the raw ctypes call
of the same export with the same handle, over the bus stand-in registered as a host would
register it. Prints the ratios on the 40 us bus (target: set_route at most 1.02 times the raw
call) and the binding's own cost on the zero-time bus. QV7730TR_BENCH_REPETITIONS and
QV7730TR_BENCH_MIN_TIME tune it as they tune the other benchmarks."""

import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import time
from typing import Callable, List, Tuple

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "python"))

KEY = ("SOFTWARE", "PXISA", "Services", "System Modules", "BenchMaker", "7730")
CHASSIS = "BenchMaker##7730##c0##bench"
BUS_TIME_NS = 40_000
TARGET = 1.02
HASHED_REQUESTS = 64

Request = Callable[[int], object]


def register(bus_path: str) -> str:
    """A registry tree of its own whose key names the stand-in; returns its root."""
    root = tempfile.mkdtemp(prefix="qv7730tr-pybench-")
    key = os.path.join(root, *KEY)
    os.makedirs(key)
    with open(os.path.join(key, "Library"), "w", encoding="utf-8") as value:
        value.write(bus_path)
    return root


def alternate(binding: Request, raw: Request, seconds: float) -> Tuple[float, float]:
    """Times single requests, binding and raw in turn (the order swapped every round), for
    about seconds; returns the median sample of each in nanoseconds."""
    clock = time.perf_counter_ns
    binding_samples: List[int] = []
    raw_samples: List[int] = []
    end = clock() + int(seconds * 1e9)
    count = 0
    while clock() < end and count < 10_000_000:
        line = count & 7
        first, second = (binding, raw) if count & 1 else (raw, binding)
        start = clock()
        first(line)
        middle = clock()
        second(line)
        stop = clock()
        if first is binding:
            binding_samples.append(middle - start)
            raw_samples.append(stop - middle)
        else:
            raw_samples.append(middle - start)
            binding_samples.append(stop - middle)
        count += 1
    return statistics.median(binding_samples), statistics.median(raw_samples)


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: pythonBench.py BUILD_FOLDER", file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    repetitions = int(os.environ.get("QV7730TR_BENCH_REPETITIONS", "7"))
    min_time = float(os.environ.get("QV7730TR_BENCH_MIN_TIME", "0.3"))
    bus_path = os.path.join(build, "libqv7730tr_benchbus.so")
    root = register(bus_path)
    os.environ["QV7730TR_REGISTRY_ROOT"] = root
    try:
        import qv7730tr
        from qv7730tr import _library

        qv7730tr.load_library(os.path.join(build, "libqv7730tr.so"))
        chassis = qv7730tr.Chassis(CHASSIS)
        bus = ctypes.CDLL(bus_path)  # the instance the library loaded
        bus.qv7730trBenchBus_setTransactionTime.argtypes = [ctypes.c_uint64]
        bus.qv7730trBenchBus_sequenceHash.argtypes = [ctypes.c_uint32]
        bus.qv7730trBenchBus_sequenceHash.restype = ctypes.c_uint64
        bus.qv7730trBenchBus_resetSequenceHash.argtypes = [ctypes.c_uint32]
        functions = _library.library().functions
        set_raw = functions["ChassisRoute_SetRoute"]
        clear_raw = functions["ChassisRoute_ClearRoute"]
        handle = chassis.handle
        set_unconverted = _library.library().set_route_call
        c_handle = ctypes.c_uint64(handle)
        routes = [qv7730tr.Route(source=1, destination=2, line=line) for line in range(8)]

        cases: List[Tuple[str, Request, Request]] = [
            ("set_route(keywords)",
             lambda line: chassis.set_route(source=1, destination=2, line=line),
             lambda line: set_raw(handle, 1, line, 2, line, 0)),
            ("set_route(Route)",
             lambda line: chassis.set_route(routes[line]),
             lambda line: set_raw(handle, 1, line, 2, line, 0)),
            ("clear_route(keywords)",
             lambda line: chassis.clear_route(source=1, destination=2, line=line),
             lambda line: clear_raw(handle, 1, line, 2, line)),
            # The binding calls the export without ctypes' argument converters, having checked
            # the values itself; this row compares it with that raw call too.
            ("set_route vs unconverted",
             lambda line: chassis.set_route(source=1, destination=2, line=line),
             lambda line: set_unconverted(c_handle, 1, line, 2, line, 0)),
        ]

        # Both sides must send the same words, or the ratio compares different work.
        for name, binding, raw in cases:
            hashes = []
            for request in (binding, raw):
                bus.qv7730trBenchBus_resetSequenceHash(0)
                for count in range(HASHED_REQUESTS):
                    request(count & 7)
                hashes.append(bus.qv7730trBenchBus_sequenceHash(0))
            if hashes[0] != hashes[1] or hashes[0] == 0:
                print(f"{name}: the binding and the raw call sent different words")
                return 1

        print()
        print(f"== Python binding ({sys.executable}, Python {sys.version.split()[0]}) against "
              f"the raw ctypes call, {repetitions} repetitions")
        for bus_time, label in ((BUS_TIME_NS, "40 us bus"), (0, "zero-time bus")):
            bus.qv7730trBenchBus_setTransactionTime(bus_time)
            print()
            print(f"{label}: median request (ns), ratio binding / raw; "
                  + (f"target set_route(keywords) <= {TARGET}" if bus_time else
                     "the binding's own cost is the difference"))
            print(f"{'operation':<24} {'binding':>12} {'raw ctypes':>12} {'ratio':>8} "
                  f"{'extra':>9}  result")
            for name, binding, raw in cases:
                alternate(binding, raw, min_time / 3)  # warm-up
                ratios, binding_times, raw_times = [], [], []
                for _ in range(repetitions):
                    binding_time, raw_time = alternate(binding, raw, min_time)
                    ratios.append(binding_time / raw_time)
                    binding_times.append(binding_time)
                    raw_times.append(raw_time)
                ratio = statistics.median(ratios)
                binding_time = statistics.median(binding_times)
                raw_time = statistics.median(raw_times)
                result = ""
                if bus_time and name == "set_route(keywords)":
                    result = "met" if ratio <= TARGET else f"missed by {ratio - TARGET:.4f}"
                print(f"{name:<24} {binding_time:>12.0f} {raw_time:>12.0f} {ratio:>8.4f} "
                      f"{binding_time - raw_time:>9.0f}  {result}")
        chassis.close()
        qv7730tr.finalize()
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
