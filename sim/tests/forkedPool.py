"""forkedPool.py LIBRARY - Python's multiprocessing with fork over the simulation: the parent owns
the bus, workers forked from it never do, use the simulation as processes of their own, and the
parent's release frees the bus while they live on. Exits 0 when every check holds."""

import ctypes
import multiprocessing
import os
import sys
import tempfile

WRITE_WORD, ACQUIRE, RELEASE = 5, 10, 11
simulation = None


def load(path):
    global simulation
    simulation = ctypes.CDLL(path)
    simulation.PXISA_SystemModule_SMBusOperation.restype = ctypes.c_int32


def bus(operation, command=0, word=0):
    data = (ctypes.c_uint8 * 2)(word & 0xFF, word >> 8)
    read = (ctypes.c_uint8 * 32)()
    count = ctypes.c_uint32(0)
    return simulation.PXISA_SystemModule_SMBusOperation(
        b"sim", b"1", operation, 0x5A, command, 0, 2 if operation == WRITE_WORD else 0, data,
        ctypes.byref(count), read)


class BridgeState(ctypes.Structure):  # tQV7730SimBridgeState
    _fields_ = [("controlRegister", ctypes.c_uint16), ("routeRegister", ctypes.c_uint16),
                ("enabled", ctypes.c_uint8), ("sourceHigher", ctypes.c_uint8),
                ("modeOne", ctypes.c_uint8), ("bothWays", ctypes.c_uint8),
                ("resetArmed", ctypes.c_uint8)]


class DeviceState(ctypes.Structure):  # tQV7730SimDeviceState
    _fields_ = [("bridge", BridgeState * 2), ("powerLosses", ctypes.c_uint32),
                ("busOwnerProcess", ctypes.c_uint32)]


def owner():
    state = DeviceState()
    assert simulation.QV7730Sim_GetDeviceState(b"sim", b"1", ctypes.byref(state)) == 0
    return state.busOwnerProcess


def worker(line):
    return bus(ACQUIRE), bus(RELEASE), bus(WRITE_WORD, 0x68, line * 8 + 1), owner()


def take_and_give_back(_):
    return bus(ACQUIRE), bus(RELEASE)


def main():
    os.environ["QV7730SIM_DIR"] = tempfile.mkdtemp(prefix="qv7730sim-fork-")
    load(sys.argv[1])
    failures = []

    def check(what, got, wanted):
        if got != wanted:
            failures.append(f"{what}: {got}, wanted {wanted}")

    check("parent acquires", bus(ACQUIRE), 0)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        results = pool.map(worker, range(4))
        for line, result in enumerate(results):
            check(f"worker {line}", result, (-52031, -52009, 0, os.getpid()))
        check("parent releases", bus(RELEASE), 0)
        check("owner after the release", owner(), 0)
        check("a worker takes the free bus", pool.apply(take_and_give_back, (0,)), (0, 0))
    for failure in failures:
        print(failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
