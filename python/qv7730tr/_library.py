"""Finding and loading the library, its eight functions with their C signatures, and the
process-wide state: initialised once on first use, finalised by finalize() or at exit."""

import atexit
import ctypes
import os
import sys
import threading
import weakref
from contextlib import contextmanager
from ctypes import POINTER, c_char_p, c_int32, c_uint64
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from .errors import LibraryLoadError, error_for

if TYPE_CHECKING:
    from .chassis import Chassis

LIBRARY_VARIABLE = "QV7730TR_LIBRARY"
"""Environment variable naming the library file; used when no explicit path is given."""

LIBRARY_FILE = "qv7730tr.dll" if sys.platform == "win32" else "libqv7730tr.so"
"""The library's file name, looked for beside the package and by the system's loader."""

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


class _Gate:
    """Calls into the library share the gate; finalising takes it alone, once the calls under
    way have returned. A waiting finaliser holds back new calls, so it cannot starve."""

    def __init__(self) -> None:
        self._condition = threading.Condition(threading.Lock())
        self._calls = 0
        self._finalising = False

    @contextmanager
    def shared(self) -> Iterator[None]:
        with self._condition:
            while self._finalising:
                self._condition.wait()
            self._calls += 1
        try:
            yield
        finally:
            with self._condition:
                self._calls -= 1
                if self._calls == 0:
                    self._condition.notify_all()

    @contextmanager
    def exclusive(self) -> Iterator[None]:
        with self._condition:
            while self._finalising:
                self._condition.wait()
            self._finalising = True
            while self._calls > 0:
                self._condition.wait()
        try:
            yield
        finally:
            with self._condition:
                self._finalising = False
                self._condition.notify_all()


class Library:
    """The loaded library: its functions, declared with their C signatures, and the state of
    the process's one use of it."""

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
        self.gate = _Gate()
        # Guards initialised and the open sessions; taken inside the gate, never around it.
        self._state = threading.Lock()
        self._initialised = False
        self._atexit_registered = False
        self._sessions: "weakref.WeakSet[Chassis]" = weakref.WeakSet()

    def ensure_initialised(self) -> int:
        """Initialises the library unless it is; call it inside the gate. Raises the error of
        ChassisRoute_Initialize; returns its warning code, or 0."""
        with self._state:
            if self._initialised:
                return 0
            code: int = self.functions["ChassisRoute_Initialize"]()
            if code < 0:
                raise error_for(code, "ChassisRoute_Initialize")
            self._initialised = True
            if not self._atexit_registered:
                atexit.register(self.finalize)
                self._atexit_registered = True
            return code

    def add_session(self, chassis: "Chassis") -> None:
        with self._state:
            self._sessions.add(chassis)

    def remove_session(self, chassis: "Chassis") -> None:
        with self._state:
            self._sessions.discard(chassis)

    def finalize(self) -> None:
        """Waits for the calls under way, marks every open Chassis closed and ends the library
        (ChassisRoute_Finalize); the next Chassis initialises it again."""
        with self.gate.exclusive():
            with self._state:
                if not self._initialised:
                    return
                # No call runs now, so no Chassis lock is held: the sessions can be dropped.
                for chassis in list(self._sessions):
                    chassis._forget_session()
                self._sessions.clear()
                self.functions["ChassisRoute_Finalize"]()
                self._initialised = False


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


def finalize() -> None:
    """Ends the library now, as at exit: waits for the calls under way, closes every Chassis
    and calls ChassisRoute_Finalize. Programmed routes stay on the bridges; the remembered
    routes are forgotten and the system-module libraries released. The next Chassis
    initialises the library again. Does nothing when it was not loaded or not initialised."""
    with _loading:
        loaded = _library
    if loaded is not None:
        loaded.finalize()
