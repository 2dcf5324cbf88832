"""A session on one chassis (Chassis) and a trigger route as people write it (Route).

Route values reach the library unchanged: only their type and the 32-bit range are checked
here, so every refusal comes with the library's own code."""

import operator
import sys
import warnings
import weakref
from dataclasses import dataclass
from typing import Any, Dict, Optional, Type, Union

from . import _library
from ._library import StrPath
from .errors import ChassisClosedError, ChassisRouteWarning, error_for

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1

# The library reads the name in the ANSI code page; on Linux that is UTF-8.
_NAME_ENCODING = "mbcs" if sys.platform == "win32" else "utf-8"


def _int32(what: str, value: Any) -> int:
    """value as an int that fits int32_t; ctypes would silently wrap a larger one."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise OverflowError(f"{what} {number} does not fit a 32-bit signed integer")
    return number


def _encode_name(name: Union[str, bytes]) -> bytes:
    if isinstance(name, str):
        encoded = name.encode(_NAME_ENCODING)
    elif isinstance(name, (bytes, bytearray)):
        encoded = bytes(name)
    else:
        raise TypeError(f"the chassis name must be str or bytes, not {type(name).__name__}")
    # A NUL would end the C text early and name another chassis.
    if b"\0" in encoded:
        raise ValueError("the chassis name holds a NUL character")
    return encoded


def _check(code: int, function: str, stacklevel: int) -> None:
    """Raises the error of a negative code; warns of a positive one."""
    if code < 0:
        raise error_for(code, function)
    if code > 0:
        warnings.warn(ChassisRouteWarning(code, function), stacklevel=stacklevel + 1)


@dataclass(frozen=True, init=False)
class Route:
    """A trigger route: line `line` carried from segment `source` to the neighbouring segment
    `destination` in `mode` (0 or 1), for example Route(source=1, destination=2, line=5).
    `destination_line` is the line on the destination segment; it is `line` unless given.
    Raises TypeError for a value that is not an integer and OverflowError for one outside the
    32-bit range; everything else is for the library to judge."""

    source: int
    destination: int
    line: int
    destination_line: int
    mode: int

    def __init__(
        self,
        *,
        source: int,
        destination: int,
        line: int,
        mode: int = 0,
        destination_line: Optional[int] = None,
    ) -> None:
        object.__setattr__(self, "source", _int32("source", source))
        object.__setattr__(self, "destination", _int32("destination", destination))
        object.__setattr__(self, "line", _int32("line", line))
        to_line = line if destination_line is None else destination_line
        object.__setattr__(self, "destination_line", _int32("destination_line", to_line))
        object.__setattr__(self, "mode", _int32("mode", mode))

    def __str__(self) -> str:
        lines = (
            f"line {self.line}"
            if self.line == self.destination_line
            else f"line {self.line} to {self.destination_line}"
        )
        return f"{lines} from segment {self.source} to {self.destination}, mode {self.mode}"


def _route(
    method: str,
    route: Optional[Route],
    source: Optional[int],
    destination: Optional[int],
    line: Optional[int],
    destination_line: Optional[int],
    mode: Optional[int],
) -> Route:
    """The route given either as a Route or as keywords."""
    if route is not None:
        if not isinstance(route, Route):
            raise TypeError(f"{method}() takes a Route, not {type(route).__name__}")
        if not (source is None and destination is None and line is None
                and destination_line is None and mode is None):
            raise TypeError(f"{method}() takes a Route or keywords, not both")
        return route
    given = {
        key: value
        for key, value in (
            ("source", source),
            ("destination", destination),
            ("line", line),
            ("destination_line", destination_line),
            ("mode", mode),
        )
        if value is not None
    }
    missing = [key for key in ("source", "destination", "line") if key not in given]
    if missing:
        raise TypeError(f"{method}() is missing the keyword arguments {', '.join(missing)}")
    return Route(**given)


@dataclass(frozen=True, eq=False)
class _Opener:
    """Where a Chassis was opened: the caller's file, line and module, and the module's globals
    that hold its registry of warnings shown."""

    filename: str
    lineno: int
    module: str
    caller_globals: Dict[str, Any]

    @staticmethod
    def of_caller(depth: int) -> "_Opener":
        """The frame depth levels above the caller of this function."""
        frame = sys._getframe(depth + 1)
        caller_globals = frame.f_globals
        return _Opener(frame.f_code.co_filename, frame.f_lineno,
                       str(caller_globals.get("__name__", "<string>")), caller_globals)


def _dropped(library: "_library.Library", session: _library.Session, opener: _Opener) -> None:
    """The finaliser of a Chassis reclaimed while open: its session is closed, and a
    ResourceWarning tells, as for an unclosed file. It is issued at the line that opened the
    Chassis: the finaliser runs from weakref or the collector, which tells the reader nothing."""
    shown = f"<Chassis {session.name!r} handle {session.handle}>"
    if library.dropped(session):
        # The registry warnings.warn would use, so that "default" shows each place once. No
        # module_globals: a loader without the source (python -c) would raise in its place.
        registry = opener.caller_globals.setdefault("__warningregistry__", {})
        warnings.warn_explicit(f"unclosed {shown}", ResourceWarning, opener.filename,
                               opener.lineno, module=opener.module, registry=registry)


class Chassis:
    """A session on the chassis named "manufacturer##model##moduleId1##moduleId2", opened by
    the constructor and closed by close() or at the end of a with block.

    The library is loaded (see load_library) and initialised on first use. Every error of the
    library is raised as a ChassisRouteError (see qv7730tr.errors), every warning issued as a
    ChassisRouteWarning. Closing a session keeps the chassis's remembered routes: the next
    session on the same name continues with them. A Chassis reclaimed by garbage collection
    while open is closed then, with a ResourceWarning. The methods may be called from several
    threads; calls on one Chassis run one at a time, and close() waits for the one under way."""

    def __init__(self, name: Union[str, bytes], *, library: Optional[StrPath] = None) -> None:
        """Opens the chassis. A str name is encoded in UTF-8 (on Windows the ANSI code page),
        bytes are passed as they are. library: the library file to load, when it is not loaded
        yet. Raises SessionError when the name is open already (-313060) or empty (-313061),
        ChassisNotFoundError when the chassis's system module cannot be found or bound, and
        the other errors of ChassisRoute_OpenChassis."""
        self._name = name
        opener = _Opener.of_caller(1)
        encoded = _encode_name(name)
        self._session = _library.Session(None, name, encoded)  # closed until opened
        self._library = _library.library(library)
        session, initialised, code = self._library.open(name, encoded)
        if session is not None:
            self._session = session
            self._finalizer = weakref.finalize(self, _dropped, self._library, session, opener)
            # At exit the library's own handler ends every session, without a warning.
            self._finalizer.atexit = False
        try:
            _check(initialised, "ChassisRoute_Initialize", stacklevel=2)
            _check(code, "ChassisRoute_OpenChassis", stacklevel=2)
        except BaseException:
            # A warning turned into an error must not leave the name open behind our back.
            self.close()
            raise

    @property
    def name(self) -> Union[str, bytes]:
        """The chassis name as given."""
        return self._name

    @property
    def handle(self) -> Optional[int]:
        """The library's session handle; None once closed."""
        return self._session.handle

    @property
    def closed(self) -> bool:
        return self._session.handle is None

    def set_route(
        self,
        route: Optional[Route] = None,
        /,
        *,
        source: Optional[int] = None,
        destination: Optional[int] = None,
        line: Optional[int] = None,
        mode: Optional[int] = None,
        destination_line: Optional[int] = None,
    ) -> None:
        """Carries a line from one segment to its neighbour and has the library remember the
        route: set_route(Route(...)) or set_route(source=1, destination=2, line=5, mode=0);
        mode defaults to 0. Raises InvalidRouteError for a route the library refuses,
        BusFailureError when a bridge write fails (the writes before it stay in effect)."""
        # The usual call, plain ints within int32_t, is checked and sent inline, here and in
        # clear_route: a shared helper would cost each request a further Python call, which
        # the benchmark shows as 0.5 to 1.5 % on the 40 us bus.
        if (
            route is None
            and type(source) is int
            and type(destination) is int
            and type(line) is int
            and -2147483648 <= source <= 2147483647
            and -2147483648 <= destination <= 2147483647
            and -2147483648 <= line <= 2147483647
            and (mode is None or (type(mode) is int and -2147483648 <= mode <= 2147483647))
            and (
                destination_line is None
                or (type(destination_line) is int
                    and -2147483648 <= destination_line <= 2147483647)
            )
        ):
            to_line = line if destination_line is None else destination_line
            to_mode = 0 if mode is None else mode
        else:
            chosen = _route("set_route", route, source, destination, line, destination_line, mode)
            source, destination, line = chosen.source, chosen.destination, chosen.line
            to_line, to_mode = chosen.destination_line, chosen.mode
        library = self._library
        if library.finalising:
            library.wait_for_finalize()
        session = self._session
        # The handle is valid only until close() or finalize(), which take this lock first.
        with session.lock:
            if session.handle is None:
                raise ChassisClosedError(f"the session on {self._name!r} is closed")
            code = library.set_route_call(session.c_handle, source, line, destination, to_line,
                                          to_mode)
        if code:
            _check(code, "ChassisRoute_SetRoute", stacklevel=2)

    def clear_route(
        self,
        route: Optional[Route] = None,
        /,
        *,
        source: Optional[int] = None,
        destination: Optional[int] = None,
        line: Optional[int] = None,
        destination_line: Optional[int] = None,
    ) -> None:
        """Disables the route's line on its bridge and has the library forget the route; a
        Route's mode plays no part. Errors as set_route; the route is forgotten also when the
        write fails."""
        if (
            route is None
            and type(source) is int
            and type(destination) is int
            and type(line) is int
            and -2147483648 <= source <= 2147483647
            and -2147483648 <= destination <= 2147483647
            and -2147483648 <= line <= 2147483647
            and (
                destination_line is None
                or (type(destination_line) is int
                    and -2147483648 <= destination_line <= 2147483647)
            )
        ):
            to_line = line if destination_line is None else destination_line
        else:
            chosen = _route("clear_route", route, source, destination, line, destination_line,
                            None)
            source, destination, line = chosen.source, chosen.destination, chosen.line
            to_line = chosen.destination_line
        library = self._library
        if library.finalising:
            library.wait_for_finalize()
        session = self._session
        with session.lock:
            if session.handle is None:
                raise ChassisClosedError(f"the session on {self._name!r} is closed")
            code = library.clear_route_call(session.c_handle, source, line, destination, to_line)
        if code:
            _check(code, "ChassisRoute_ClearRoute", stacklevel=2)

    def clear_all_routes(self) -> None:
        """Resets both bridges and forgets every route of the chassis. Raises BusFailureError
        when a write fails; the routes are forgotten all the same."""
        self._call("ChassisRoute_ClearAllRoutes")

    def notify_power_resume(self) -> None:
        """After the chassis lost power: resets both bridges and programs every remembered
        route again. Raises BusFailureError when a write fails."""
        self._call("ChassisRoute_NotifyPowerResumeEvent")

    def close(self) -> None:
        """Closes the session; the chassis keeps its remembered routes and nothing is written
        to the bridges. Waits for a call under way on this Chassis; does nothing when closed."""
        library = self._library
        if library.finalising:
            library.wait_for_finalize()
        session = self._session
        with session.lock:
            handle = session.handle
            if handle is None:
                return
            session.handle = None
            library.functions["ChassisRoute_CloseChassis"](handle)
        self._finalizer.detach()

    def _call(self, function: str) -> None:
        """A request that takes nothing but the handle."""
        library = self._library
        if library.finalising:
            library.wait_for_finalize()
        session = self._session
        with session.lock:
            handle = session.handle
            if handle is None:
                raise ChassisClosedError(f"the session on {self._name!r} is closed")
            code: int = library.functions[function](handle)
        _check(code, function, stacklevel=3)

    def __enter__(self) -> "Chassis":
        if self._session.handle is None:
            raise ChassisClosedError(f"the session on {self._name!r} is closed")
        return self

    def __exit__(
        self, kind: Optional[Type[BaseException]], error: Optional[BaseException], trace: Any
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        handle = self._session.handle
        state = "closed" if handle is None else f"handle {handle}"
        return f"<Chassis {self._name!r} {state}>"
