"""Finding and loading the library, its eight functions with their C signatures, and the
process-wide state: the open sessions, initialisation once on first use, finalisation by
finalize() or at exit."""

import atexit
import ctypes
import gc
import os
import sys
import threading
import time
import warnings
import weakref
from collections import deque
from ctypes import POINTER, c_char_p, c_int32, c_uint64
from typing import Any, Callable, Deque, Dict, List, Optional, Tuple, Union

from .errors import LibraryLoadError, error_for

LIBRARY_VARIABLE = "QV7730TR_LIBRARY"
"""Environment variable naming the library file; used when no explicit path is given."""

LIBRARY_FILE = "qv7730tr.dll" if sys.platform == "win32" else "libqv7730tr.so.1"
"""The library's file name, looked for beside the package and by the system's loader: on Linux
its SONAME, which the runtime package installs (the unversioned name is a development file)."""

EXIT_TIMEOUT = 5.0
"""Seconds the exit handler waits for calls under way before it gives up and leaves the
library initialised, so that a daemon thread's call or a hung system-module library cannot
hold the interpreter's exit."""

StrPath = Union[str, "os.PathLike[str]"]

# The C interface, with its exact integer widths: int32_t results and route values, uint64_t
# handles. Finalize and CloseChassis return nothing.
SIGNATURES: Dict[str, Tuple[List[Any], Any]] = {
    "ChassisRoute_Initialize": ([], c_int32),
    "ChassisRoute_Finalize": ([], None),
    "ChassisRoute_OpenChassis": ([c_char_p, POINTER(c_uint64)], c_int32),
    "ChassisRoute_CloseChassis": ([c_uint64], None),
    "ChassisRoute_SetRoute": ([c_uint64, c_int32, c_int32, c_int32, c_int32, c_int32], c_int32),
    "ChassisRoute_ClearRoute": ([c_uint64, c_int32, c_int32, c_int32, c_int32], c_int32),
    "ChassisRoute_ClearAllRoutes": ([c_uint64], c_int32),
    "ChassisRoute_NotifyPowerResumeEvent": ([c_uint64], c_int32),
}

_CHASSIS_IN_USE = -313060


def find_library(path: Optional[StrPath] = None) -> str:
    """Where the library is loaded from: the explicit path; else the file named by
    QV7730TR_LIBRARY when it is set and not empty; else the library file beside the package
    when there is one; else the bare file name, which the system's loader searches for. The
    first of these that applies decides: a path that does not load is an error, not a reason to
    look further."""
    if path is not None:
        chosen = os.fspath(path)
        if not isinstance(chosen, str):
            raise TypeError("the library path must be a str or an os.PathLike of str")
        return os.path.abspath(chosen)
    variable = os.environ.get(LIBRARY_VARIABLE, "")
    if variable:
        return os.path.abspath(variable)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)
    if os.path.isfile(beside):
        return beside
    return LIBRARY_FILE


class Session:
    """One session the library opened: its handle, None once closed or finalised, and the lock
    held for every call with that handle, so that the handle is never used after the library
    may have given it to another session. It refers to no Chassis, so that garbage collection
    can reclaim a Chassis dropped while open."""

    __slots__ = ("handle", "c_handle", "lock", "name", "encoded", "__weakref__")

    def __init__(self, handle: Optional[int], name: Union[str, bytes], encoded: bytes) -> None:
        self.handle = handle
        self.c_handle = c_uint64(handle or 0)  # the handle as the calls pass it
        self.lock = threading.Lock()
        self.name = name
        self.encoded = encoded


def _remaining(deadline: Optional[float]) -> float:
    """The timeout argument of Lock.acquire until deadline (-1: no deadline)."""
    if deadline is None:
        return -1
    return max(0.0, deadline - time.monotonic())


class Library:
    """The loaded library: its functions, declared with their C signatures, and the state of
    the process's one use of it.

    The gate is a lock held by an opening, by finalize() and while closing the sessions of
    dropped Chassis objects. Route requests never take it: they hold only their session's
    lock, and finalize() takes every session's lock before it ends the library. Garbage
    collection can run a finaliser in any thread, the one holding the gate included, so a
    finaliser only queues its session in pending and settles it when the gate is free; whoever
    holds the gate settles the queue before letting it go."""

    def __init__(self, path: str) -> None:
        try:
            self.cdll = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryLoadError(f"cannot load the library {path!r}: {error}") from error
        self.path = path
        self.functions: Dict[str, Callable[..., Any]] = {}
        for name, (argtypes, restype) in SIGNATURES.items():
            try:
                function = getattr(self.cdll, name)
            except AttributeError as error:
                raise LibraryLoadError(f"the library {path!r} has no function {name}") from error
            function.argtypes = argtypes
            function.restype = restype
            self.functions[name] = function
        # SetRoute and ClearRoute once more without ctypes' argument converters, for the
        # binding's own calls: it passes every value checked to fit int32_t already (ctypes
        # passes a Python int as a C int, which is int32_t on every platform it serves) and
        # the handle as a c_uint64.
        self.set_route_call = self._unconverted("ChassisRoute_SetRoute")
        self.clear_route_call = self._unconverted("ChassisRoute_ClearRoute")
        self._gate = threading.Lock()
        # Sessions of dropped Chassis objects, still open; appended without the gate, settled
        # by whoever holds it next or, when it is free, at once.
        self.pending: Deque[Session] = deque()
        # Set while finalize() holds the gate: new calls wait for it instead of racing it for
        # the session locks, so that a busy thread cannot starve it.
        self.finalising = False
        # Guarded by the gate.
        self._initialised = False
        self._atexit_registered = False
        self._sessions: "weakref.WeakSet[Session]" = weakref.WeakSet()

    def _unconverted(self, name: str) -> Callable[..., int]:
        function: Callable[..., int] = self.cdll[name]  # a function object of its own
        function.restype = c_int32  # type: ignore[attr-defined]
        return function

    def _settle(self) -> None:
        """Closes the sessions of dropped Chassis objects; call it holding the gate."""
        while self.pending:
            session = self.pending.popleft()
            handle = session.handle
            if handle is not None:  # None: finalize() ended it already
                session.handle = None
                self.functions["ChassisRoute_CloseChassis"](handle)
            self._sessions.discard(session)

    def _leave(self) -> None:
        """Releases the gate after settling the queue; settles again what a finaliser queued
        in the moment of the release, when the gate is still free."""
        while True:
            self._settle()
            self._gate.release()
            if not self.pending or not self._gate.acquire(blocking=False):
                return

    def wait_for_finalize(self) -> None:
        """Before a call, while finalize() runs: waits until it has ended (or given up)."""
        self._gate.acquire()
        self._leave()

    def dropped(self, session: Session) -> bool:
        """A Chassis was reclaimed with its session open: queues the session to be closed, at
        once when the gate is free. Takes no lock that it would wait for. Returns False when
        the session was closed already."""
        if session.handle is None:
            return False
        self.pending.append(session)
        if self._gate.acquire(blocking=False):
            self._leave()
        return True

    def _initialise(self) -> int:
        """Initialises the library unless it is; call it holding the gate. Raises the error of
        ChassisRoute_Initialize; returns its warning code, or 0."""
        if self._initialised:
            return 0
        code: int = self.functions["ChassisRoute_Initialize"]()
        if code < 0:
            raise error_for(code, "ChassisRoute_Initialize")
        self._initialised = True
        if not self._atexit_registered:
            atexit.register(self._finalize_at_exit)
            self._atexit_registered = True
        return code

    def open(self, name: Union[str, bytes], encoded: bytes) -> Tuple[Optional[Session], int, int]:
        """Opens the chassis, initialising the library first when needed. Returns the session
        (None on an error), the warning code of ChassisRoute_Initialize (or 0) and the code of
        ChassisRoute_OpenChassis; raises the error of ChassisRoute_Initialize."""
        handle = c_uint64()
        initialised = 0
        for attempt in range(2):
            self._gate.acquire()
            try:
                self._settle()  # a dropped Chassis of this name gives the name back first
                initialised = initialised or self._initialise()
                code: int = self.functions["ChassisRoute_OpenChassis"](
                    encoded, ctypes.byref(handle)
                )
                if code >= 0:
                    session = Session(handle.value, name, encoded)
                    self._sessions.add(session)
                    return session, initialised, code
                ours = code == _CHASSIS_IN_USE and any(
                    other.encoded == encoded and other.handle is not None
                    for other in self._sessions
                )
            finally:
                self._leave()
            if not ours or attempt == 1:
                break
            # This process holds the name: when only a reference cycle keeps that Chassis, a
            # collection now reclaims it and its finaliser gives the name back.
            gc.collect()
        return None, initialised, code

    def finalize(self, timeout: Optional[float] = None) -> bool:
        """Waits for the calls under way, marks every session closed and ends the library
        (ChassisRoute_Finalize); the next Chassis initialises it again. With a timeout in
        seconds, gives up when a call still runs then, leaving the library initialised and
        every session as it was. Returns whether the library is finalised."""
        deadline = None if timeout is None else time.monotonic() + timeout
        if not self._gate.acquire(timeout=_remaining(deadline)):
            return False
        held: List[threading.Lock] = []
        self.finalising = True
        try:
            self._settle()
            if not self._initialised:
                return True
            sessions = list(self._sessions)
            for session in sessions:
                # Held, the lock keeps the session's Chassis from starting a call. Closed ones
                # too: close() gives up the lock only once ChassisRoute_CloseChassis returned.
                if not session.lock.acquire(timeout=_remaining(deadline)):
                    return False
                held.append(session.lock)
            for session in sessions:
                session.handle = None
            self._sessions.clear()
            self.functions["ChassisRoute_Finalize"]()
            self._initialised = False
            return True
        finally:
            self.finalising = False
            for lock in held:
                lock.release()
            self._leave()

    def _finalize_at_exit(self) -> None:
        if not self.finalize(EXIT_TIMEOUT):
            warnings.warn(
                f"qv7730tr: a call into the library still ran after {EXIT_TIMEOUT:g} s at exit; "
                "the library is left initialised",
                RuntimeWarning,
                stacklevel=1,
            )


_loading = threading.Lock()
_library: Optional[Library] = None


def library(path: Optional[StrPath] = None) -> Library:
    """The process's library, loaded on first use (see find_library). Raises LibraryLoadError
    when it cannot be loaded, or when path names another file than the one already loaded."""
    global _library
    with _loading:
        if _library is None:
            _library = Library(find_library(path))
        elif path is not None and find_library(path) != _library.path:
            raise LibraryLoadError(
                f"the library is loaded from {_library.path!r} already, not {find_library(path)!r}"
            )
        return _library


def load_library(path: Optional[StrPath] = None) -> str:
    """Loads the library now, from path or the places find_library describes, and returns what
    was handed to the loader. Later calls return the same; one with another path raises
    LibraryLoadError. Loading does not initialise the library: the first Chassis does."""
    return library(path).path


def finalize(timeout: Optional[float] = None) -> bool:
    """Ends the library now, as at exit: waits for the calls under way, closes every Chassis
    and calls ChassisRoute_Finalize. Programmed routes stay on the bridges; the remembered
    routes are forgotten and the system-module libraries released. The next Chassis
    initialises the library again. With a timeout (seconds), gives up when calls still run
    then and leaves everything as it was. Returns False when it gave up, True otherwise (also
    when the library was not loaded or not initialised)."""
    with _loading:
        loaded = _library
    if loaded is None:
        return True
    return loaded.finalize(timeout)
