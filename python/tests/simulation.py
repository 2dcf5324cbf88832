"""ctypes access to the simulated chassis's control interface, for the tests."""

import contextlib
import ctypes
import fcntl
import os
import re
from ctypes import POINTER, Structure, c_char_p, c_int32, c_uint8, c_uint16, c_uint32
from typing import Iterator, List, Optional, Sequence, Set, Tuple

WRITE_WORD = 5  # SMBus Write Word, the operation number of a fault
ANY = -1


class ChassisEntry(Structure):
    _fields_ = [("manufacturer", c_char_p), ("model", c_char_p), ("moduleId1", c_char_p),
                ("moduleId2", c_char_p)]


class Fault(Structure):
    _fields_ = [("moduleId1", c_char_p), ("moduleId2", c_char_p), ("operation", c_int32),
                ("address", c_int32), ("command", c_int32), ("nth", c_uint32),
                ("code", c_int32), ("powerLoss", c_int32)]


class BridgeState(Structure):
    _fields_ = [("controlRegister", c_uint16), ("routeRegister", c_uint16), ("enabled", c_uint8),
                ("sourceHigher", c_uint8), ("modeOne", c_uint8), ("bothWays", c_uint8),
                ("resetArmed", c_uint8)]


class DeviceState(Structure):
    _fields_ = [("bridge", BridgeState * 2), ("powerLosses", c_uint32),
                ("busOwnerProcess", c_uint32)]


class LineView(Structure):
    _fields_ = [("segment", c_int32), ("line", c_int32), ("driver", c_int32),
                ("fromSegment", c_int32), ("mode", c_int32), ("warnings", c_uint32)]


DRIVER_BRIDGE = 2
VIEW_ENTRIES = 24

_WRITE = re.compile(
    r" (\S+) WriteWord addr 0x5A cmd (0x[0-9A-F]{2}) data (0x[0-9A-F]{4}) -> (-?\d+)")


class Simulation:
    """The simulation library, loaded a second time by the test beside the routing library;
    its state lives in the folder QV7730SIM_DIR names."""

    def __init__(self, path: str) -> None:
        self.cdll = ctypes.CDLL(path)
        text = [c_char_p, c_char_p]
        for name, argtypes in (
            ("QV7730Sim_ConfigureChassis", [POINTER(ChassisEntry), c_uint32]),
            ("QV7730Sim_ArmFault", [POINTER(Fault)]),
            ("QV7730Sim_PowerLoss", text),
            ("QV7730Sim_GetDeviceState", text + [POINTER(DeviceState)]),
            ("QV7730Sim_GetView", text + [POINTER(LineView), c_uint32]),
            ("QV7730Sim_FormatView", text + [ctypes.c_char_p, c_uint32, POINTER(c_uint32)]),
            ("QV7730Sim_ReadLog", [ctypes.c_char_p, c_uint32, POINTER(c_uint32)]),
            ("QV7730Sim_ClearLog", []),
        ):
            function = getattr(self.cdll, name)
            function.argtypes = argtypes
            function.restype = c_int32

    @staticmethod
    def _ok(code: int) -> None:
        assert code == 0, f"simulation control failed with {code}"

    def configure(self, chassis: Sequence[Tuple[str, str, str, str]]) -> None:
        entries = (ChassisEntry * len(chassis))(
            *(ChassisEntry(*(field.encode() for field in entry)) for entry in chassis))
        self._ok(self.cdll.QV7730Sim_ConfigureChassis(entries, len(chassis)))

    def arm_fault(self, code: int, nth: int = 1, module: Optional[Tuple[str, str]] = None,
                  operation: int = WRITE_WORD, command: int = ANY) -> None:
        ids = (module[0].encode(), module[1].encode()) if module else (None, None)
        fault = Fault(ids[0], ids[1], operation, ANY, command, nth, code, 0)
        self._ok(self.cdll.QV7730Sim_ArmFault(ctypes.byref(fault)))

    def power_loss(self, module: Tuple[str, str] = ("sim", "1")) -> None:
        self._ok(self.cdll.QV7730Sim_PowerLoss(module[0].encode(), module[1].encode()))

    def device_state(self, module: Tuple[str, str] = ("sim", "1")) -> DeviceState:
        state = DeviceState()
        self._ok(self.cdll.QV7730Sim_GetDeviceState(module[0].encode(), module[1].encode(),
                                                    ctypes.byref(state)))
        return state

    def routes(self, module: Tuple[str, str] = ("sim", "1")) -> Set[Tuple[int, int, int, int]]:
        """What the bridges carry: (source segment, destination segment, line, mode) each."""
        view = (LineView * VIEW_ENTRIES)()
        self._ok(self.cdll.QV7730Sim_GetView(module[0].encode(), module[1].encode(), view,
                                             VIEW_ENTRIES))
        return {(entry.fromSegment, entry.segment, entry.line, entry.mode)
                for entry in view if entry.driver == DRIVER_BRIDGE}

    def _text(self, function_name: str, *arguments: object) -> str:
        needed = c_uint32()
        function = getattr(self.cdll, function_name)
        assert function(*arguments, None, 0, ctypes.byref(needed)) in (0, -52019)
        buffer = ctypes.create_string_buffer(needed.value)
        self._ok(function(*arguments, buffer, needed.value, ctypes.byref(needed)))
        return buffer.value.decode()

    def format_view(self, module: Tuple[str, str] = ("sim", "1")) -> str:
        return self._text("QV7730Sim_FormatView", module[0].encode(), module[1].encode())

    def log(self) -> str:
        return self._text("QV7730Sim_ReadLog")

    def writes(self) -> List[Tuple[str, int, int, int]]:
        """The Write Word transactions of the log: (module ids, command, word, result)."""
        return [(match.group(1), int(match.group(2), 16), int(match.group(3), 16),
                 int(match.group(4))) for match in _WRITE.finditer(self.log())]

    def clear_log(self) -> None:
        self._ok(self.cdll.QV7730Sim_ClearLog())


@contextlib.contextmanager
def holding_the_lock(folder: str) -> Iterator[None]:
    """Holds the lock file of the simulation's state folder, as another process in the middle
    of a call would: meanwhile every call of the simulation waits, in any process."""
    descriptor = os.open(os.path.join(folder, "lock"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield
    finally:
        os.close(descriptor)
