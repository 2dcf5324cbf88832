"""The simulated 7730 chassis (the qv7730sim system module) for tests of your own: register it in
a temporary registry tree, power-cycle it, read what its bridges carry, arm faults, read its
transaction log. Nothing below /etc is read or written.

    import qv7730tr
    from qv7730tr.sim import simulated_chassis

    with simulated_chassis() as sim:
        with qv7730tr.Chassis(sim.name) as chassis:
            chassis.set_route(source=1, destination=2, line=5)
            assert sim.routes() == {(1, 2, 5, 0)}
            sim.power_cycle()                       # the bridges forget every route
            chassis.notify_power_resume()           # the library programs them again
            assert sim.routes() == {(1, 2, 5, 0)}

The simulation keeps its state in files of a folder (QV7730SIM_DIR), so that every process using
that folder sees the same chassis; sim/README.md of the project describes it in full."""

import contextlib
import ctypes
import os
import re
import sys
import tempfile
from ctypes import POINTER, Structure, c_char_p, c_int32, c_uint8, c_uint16, c_uint32
from pathlib import Path
from typing import Iterator, List, NamedTuple, Optional, Sequence, Set, Tuple, Union

from . import _library
from .errors import LibraryLoadError

SIMULATION_VARIABLE = "QV7730SIM_LIBRARY"
"""Environment variable naming the simulation's library file."""

SIMULATION_FILE = "qv7730sim.dll" if sys.platform == "win32" else "libqv7730sim.so"

DEFAULT_CHASSIS = "Quorvane##7730##sim##1"
"""The chassis the simulation emulates when it is given no list."""

REGISTRY_KEY = ("SOFTWARE", "PXISA", "Services", "System Modules")
"""The key below the registry root under which system-module libraries are registered."""

WRITE_WORD = 5
"""SMBus Write Word: the operation number of the bridge writes, for arm_fault."""

ANY = -1
"""Any operation, address or command, for arm_fault."""

BUFFER_TOO_SMALL = -52019

ChassisSpec = Union[str, Tuple[str, str]]
"""A chassis: its full name "manufacturer##model##moduleId1##moduleId2", or its two module
identifiers."""


class BridgeRoute(NamedTuple):
    """A line a bridge carries: from segment source into segment destination, in mode."""

    source: int
    destination: int
    line: int
    mode: int


class Write(NamedTuple):
    """A Write Word transaction of the log: the chassis's module identifiers ("sim##1"), the
    bridge command, the word written and the simulation's result code."""

    module: str
    command: int
    word: int
    result: int


class _Chassis(Structure):
    _fields_ = [("manufacturer", c_char_p), ("model", c_char_p), ("moduleId1", c_char_p),
                ("moduleId2", c_char_p)]


class _Fault(Structure):
    _fields_ = [("moduleId1", c_char_p), ("moduleId2", c_char_p), ("operation", c_int32),
                ("address", c_int32), ("command", c_int32), ("nth", c_uint32),
                ("code", c_int32), ("powerLoss", c_int32)]


class BridgeState(Structure):
    """One bridge as the emulated device holds it (qv7730sim.h: tQV7730SimBridgeState)."""

    _fields_ = [("controlRegister", c_uint16), ("routeRegister", c_uint16), ("enabled", c_uint8),
                ("sourceHigher", c_uint8), ("modeOne", c_uint8), ("bothWays", c_uint8),
                ("resetArmed", c_uint8)]


class DeviceState(Structure):
    """Both bridges, the power losses and the bus owner (tQV7730SimDeviceState)."""

    _fields_ = [("bridge", BridgeState * 2), ("powerLosses", c_uint32),
                ("busOwnerProcess", c_uint32)]


class _LineView(Structure):
    _fields_ = [("segment", c_int32), ("line", c_int32), ("driver", c_int32),
                ("fromSegment", c_int32), ("mode", c_int32), ("warnings", c_uint32)]


_DRIVER_BRIDGE = 2
_VIEW_ENTRIES = 24
_WRITE = re.compile(
    r" (\S+) WriteWord addr 0x5A cmd (0x[0-9A-F]{2}) data (0x[0-9A-F]{4}) -> (-?\d+)")


class SimulationError(RuntimeError):
    """A control call of the simulation failed; code is its status code."""

    def __init__(self, function: str, code: int) -> None:
        super().__init__(f"{function} returned {code}")
        self.function = function
        self.code = code


def _fields(name: str) -> Tuple[str, str, str, str]:
    fields = name.split("##")
    if len(fields) != 4:
        raise ValueError(f"a chassis name has four fields separated by '##': {name!r}")
    return fields[0], fields[1], fields[2], fields[3]


def _module(chassis: ChassisSpec) -> Tuple[bytes, bytes]:
    ids = _fields(chassis)[2:] if isinstance(chassis, str) else chassis
    return ids[0].encode(), ids[1].encode()


def _loaded_file(cdll: ctypes.CDLL) -> Optional[str]:
    """The file the system's loader loaded cdll from, or None when it cannot tell."""
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(32768)
        length = ctypes.windll.kernel32.GetModuleFileNameW(
            ctypes.c_void_p(cdll._handle), buffer, len(buffer))
        return buffer.value if length else None

    class DlInfo(Structure):
        _fields_ = [("dli_fname", c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", c_char_p), ("dli_saddr", ctypes.c_void_p)]

    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return None
    dladdr.argtypes = [ctypes.c_void_p, POINTER(DlInfo)]
    info = DlInfo()
    address = ctypes.cast(cdll.ChassisRoute_Initialize, ctypes.c_void_p)
    if not dladdr(address, ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


def find_simulation(path: Optional[_library.StrPath] = None) -> str:
    """Where the simulation is loaded from: the explicit path; else the file named by
    QV7730SIM_LIBRARY when it is set and not empty; else beside the routing library that the
    binding loads (see qv7730tr.find_library), in its folder qv7730tr/ as installed or in the
    folder itself as built; else the bare file name, which the system's loader searches for."""
    if path is not None:
        return os.path.abspath(os.fspath(path))
    variable = os.environ.get(SIMULATION_VARIABLE, "")
    if variable:
        return os.path.abspath(variable)
    try:
        routing = _loaded_file(_library.library().cdll)
    except LibraryLoadError:
        routing = None
    if routing:
        folder = os.path.dirname(os.path.realpath(routing))
        for candidate in (os.path.join(folder, "qv7730tr", SIMULATION_FILE),
                          os.path.join(folder, SIMULATION_FILE)):
            if os.path.isfile(candidate):
                return candidate
    return SIMULATION_FILE


class Simulation:
    """The simulation's control interface. Its state lives in the folder that QV7730SIM_DIR
    names when the call is made (by default one per user below the temporary folder). A method
    that takes a chassis acts on name unless told another; every method raises SimulationError
    when the simulation refuses the call."""

    def __init__(self, library: Optional[_library.StrPath] = None) -> None:
        self.name = DEFAULT_CHASSIS
        self.path = find_simulation(library)
        try:
            self.cdll = ctypes.CDLL(self.path)
        except OSError as error:
            raise LibraryLoadError(
                f"cannot load the simulation {self.path!r}: {error}") from error
        text = [c_char_p, c_char_p]
        for name, argtypes in (
            ("QV7730Sim_ConfigureChassis", [POINTER(_Chassis), c_uint32]),
            ("QV7730Sim_ResetChassis", text),
            ("QV7730Sim_ArmFault", [POINTER(_Fault)]),
            ("QV7730Sim_PowerLoss", text),
            ("QV7730Sim_GetDeviceState", text + [POINTER(DeviceState)]),
            ("QV7730Sim_GetView", text + [POINTER(_LineView), c_uint32]),
            ("QV7730Sim_FormatView", text + [c_char_p, c_uint32, POINTER(c_uint32)]),
            ("QV7730Sim_ReadLog", [c_char_p, c_uint32, POINTER(c_uint32)]),
            ("QV7730Sim_ClearLog", []),
            ("QV7730Sim_GetStateFolder", [c_char_p, c_uint32, POINTER(c_uint32)]),
        ):
            try:
                function = getattr(self.cdll, name)
            except AttributeError as error:
                raise LibraryLoadError(
                    f"{self.path!r} is not the simulation: it has no function {name}") from error
            function.argtypes = argtypes
            function.restype = c_int32

    def _module(self, chassis: Optional[ChassisSpec]) -> Tuple[bytes, bytes]:
        return _module(self.name if chassis is None else chassis)

    def _call(self, name: str, *arguments: object) -> None:
        code = getattr(self.cdll, name)(*arguments)
        if code != 0:
            raise SimulationError(name, code)

    def configure(self, chassis: Sequence[Union[str, Tuple[str, str, str, str]]]) -> None:
        """Replaces the list of emulated chassis, each a chassis name or its four fields.
        Chassis that stay keep their state."""
        fields = [_fields(entry) if isinstance(entry, str) else entry for entry in chassis]
        entries = (_Chassis * len(fields))(
            *(_Chassis(*(field.encode() for field in entry)) for entry in fields))
        self._call("QV7730Sim_ConfigureChassis", entries, len(fields))

    def reset(self, chassis: Optional[ChassisSpec] = None) -> None:
        """Returns a chassis (None: every chassis) to its power-on state and disarms its
        faults."""
        ids = _module(chassis) if chassis is not None else (None, None)
        self._call("QV7730Sim_ResetChassis", *ids)

    def power_cycle(self, chassis: Optional[ChassisSpec] = None) -> None:
        """The chassis loses power and comes back: its bridges forget every route."""
        self._call("QV7730Sim_PowerLoss", *self._module(chassis))

    def arm_fault(self, code: int, nth: int = 1, chassis: Optional[ChassisSpec] = None,
                  operation: int = WRITE_WORD, command: int = ANY) -> None:
        """The nth matching call from now (by default a bridge write on any chassis) returns
        code, once: an error fails the call without effect, a warning lets it take effect."""
        ids = _module(chassis) if chassis is not None else (None, None)
        fault = _Fault(ids[0], ids[1], operation, ANY, command, nth, code, 0)
        self._call("QV7730Sim_ArmFault", ctypes.byref(fault))

    def device_state(self, chassis: Optional[ChassisSpec] = None) -> DeviceState:
        """The registers of both bridges, the power losses and the bus owner."""
        state = DeviceState()
        self._call("QV7730Sim_GetDeviceState", *self._module(chassis), ctypes.byref(state))
        return state

    def routes(self, chassis: Optional[ChassisSpec] = None) -> Set[BridgeRoute]:
        """What the bridges carry now, read from the emulated devices."""
        view = (_LineView * _VIEW_ENTRIES)()
        self._call("QV7730Sim_GetView", *self._module(chassis), view, _VIEW_ENTRIES)
        return {BridgeRoute(entry.fromSegment, entry.segment, entry.line, entry.mode)
                for entry in view if entry.driver == _DRIVER_BRIDGE}

    def _text(self, name: str, *arguments: object) -> str:
        needed = c_uint32()
        code = getattr(self.cdll, name)(*arguments, None, 0, ctypes.byref(needed))
        if code not in (0, BUFFER_TOO_SMALL):
            raise SimulationError(name, code)
        buffer = ctypes.create_string_buffer(needed.value)
        self._call(name, *arguments, buffer, needed.value, ctypes.byref(needed))
        return buffer.value.decode()

    def view(self, chassis: Optional[ChassisSpec] = None) -> str:
        """The diagram of what drives each line, as chassisroute show prints it."""
        return self._text("QV7730Sim_FormatView", *self._module(chassis))

    def log(self) -> str:
        """The transaction log of every chassis, decoded, one line per entry."""
        return self._text("QV7730Sim_ReadLog")

    def writes(self) -> List[Write]:
        """The bridge writes of the log, oldest first."""
        return [Write(match.group(1), int(match.group(2), 16), int(match.group(3), 16),
                      int(match.group(4))) for match in _WRITE.finditer(self.log())]

    def clear_log(self) -> None:
        self._call("QV7730Sim_ClearLog")

    def state_folder(self) -> str:
        """The state folder the simulation uses now."""
        return self._text("QV7730Sim_GetStateFolder")


def register(root: _library.StrPath, manufacturer: str, model: str,
             library: _library.StrPath) -> Path:
    """Registers library as the system-module library of manufacturer and model in the registry
    tree below root (the layout the routing library reads on Linux); returns the value's file."""
    key = Path(root).joinpath(*REGISTRY_KEY, manufacturer, model)
    key.mkdir(parents=True, exist_ok=True)
    value = key / "Library"
    value.write_text(os.fspath(library), encoding="utf-8")
    return value


class SimulatedChassis(Simulation):
    """A Simulation with a registry tree and a state folder of its own (simulated_chassis makes
    it): registry and folder are their paths, names the emulated chassis, name the first."""

    def __init__(self, library: Optional[_library.StrPath], registry: Path, folder: Path,
                 names: Sequence[str]) -> None:
        super().__init__(library)
        self.registry = registry
        self.folder = folder
        self.names = list(names)
        self.name = self.names[0]

    def register(self, manufacturer: str, model: str,
                 library: Optional[_library.StrPath] = None) -> Path:
        """Registers library (by default the simulation) for manufacturer and model in this
        registry tree."""
        return register(self.registry, manufacturer, model,
                        self.path if library is None else library)


@contextlib.contextmanager
def simulated_chassis(*names: str, library: Optional[_library.StrPath] = None,
                      folder: Optional[_library.StrPath] = None) -> Iterator[SimulatedChassis]:
    """For the length of the with block: the simulation emulating the chassis names (by default
    DEFAULT_CHASSIS), registered for their manufacturers and models in a temporary registry tree
    that QV7730TR_REGISTRY_ROOT names, with its state in a temporary folder (or folder) that
    QV7730SIM_DIR names. Leaving it finalises the routing library (qv7730tr.finalize: every
    Chassis still open is closed, so that no session or bus ownership outlives the folder), then
    gives the two variables back their values and removes the temporary files.

    The registry's variable is not read on Windows, where the library reads the real registry:
    register the simulation there with reg add (the project's README shows it)."""
    chosen = list(names) or [DEFAULT_CHASSIS]
    saved = {variable: os.environ.get(variable)
             for variable in ("QV7730TR_REGISTRY_ROOT", "QV7730SIM_DIR")}
    with tempfile.TemporaryDirectory(prefix="qv7730sim-") as temporary:
        root = Path(temporary) / "registry"
        state = Path(folder) if folder is not None else Path(temporary) / "sim"
        state.mkdir(parents=True, exist_ok=True)
        try:
            os.environ["QV7730TR_REGISTRY_ROOT"] = str(root)
            os.environ["QV7730SIM_DIR"] = str(state)
            simulation = SimulatedChassis(library, root, state, chosen)
            for manufacturer, model in sorted({_fields(name)[:2] for name in chosen}):
                simulation.register(manufacturer, model)
            if names:
                simulation.configure(chosen)
            yield simulation
        finally:
            _library.finalize()
            for variable, value in saved.items():
                if value is None:
                    os.environ.pop(variable, None)
                else:
                    os.environ[variable] = value
