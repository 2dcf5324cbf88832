"""Exceptions and the warning category: every negative code of the library becomes an exception
carrying the code, its constant's name and its meaning; every positive code a warning."""

from typing import Any, Dict, Optional, Tuple, Type

from ._codes import lookup


class _CodeCarrier:
    """What an error and a warning of the library tell: the code and the function that gave it."""

    code: int
    name: Optional[str]
    meaning: str
    function: str

    def _describe(self, code: int, function: str) -> str:
        info = lookup(code)
        self.code = code
        self.name = info.name
        self.meaning = info.meaning
        self.function = function
        named = f"{code} ({info.name})" if info.name is not None else str(code)
        described = f"{named}: {info.meaning}"
        return f"{function} returned {described}" if function else described


class ChassisRouteError(_CodeCarrier, Exception):
    """An error code (below 0) returned by the library. Raised by the service's client, answer
    holds the service's whole answer (a multi-step change's sent, undone and mayCarry)."""

    answer: Optional[Dict[str, Any]] = None

    def __init__(self, code: int, function: str = "") -> None:
        super().__init__(self._describe(code, function))

    def __reduce__(self) -> Tuple[Any, Tuple[int, str]]:
        return (type(self), (self.code, self.function))


class InvalidRouteError(ChassisRouteError, ValueError):
    """The library refused the route's values: -313062 to -313066, -313069."""


class SessionError(ChassisRouteError):
    """The session cannot be opened or used: the name is in use or empty, the handle names no
    open session, the library is not initialised (-313060, -313061, -313067, -313068,
    -313070)."""


class ChassisNotFoundError(SessionError):
    """The chassis's system module cannot be found or bound: a malformed name, a missing or
    unusable registry entry, a library that cannot be loaded, no module counted, a name that
    cannot be converted (-313071, -313072, -313325, -313328, -52003, -52005, -52006)."""


class BusFailureError(ChassisRouteError):
    """A bridge write failed (-8), or the system or the system-module library reported a
    failure: the -52000 family apart from -52000, -52003, -52005 and -52006, and every code the
    header does not list. While a chassis is being opened these can come from the first bridge
    writes unchanged, and the system codes from the registry too."""


class OutOfMemoryError(ChassisRouteError, MemoryError):
    """The library ran out of memory (-52000)."""


class ChassisRouteWarning(_CodeCarrier, UserWarning):
    """A warning code (above 0) returned by the library; the call took effect."""

    def __init__(self, code: int, function: str = "") -> None:
        super().__init__(self._describe(code, function))

    def __reduce__(self) -> Tuple[Any, Tuple[int, str]]:
        return (type(self), (self.code, self.function))


class ChassisClosedError(ValueError):
    """The Chassis object's session is closed (by close() or by finalize()): nothing was sent."""


class LibraryLoadError(OSError):
    """The library cannot be found or loaded, or lacks one of its functions."""


_CLASSES: Dict[int, Type[ChassisRouteError]] = {
    **dict.fromkeys((-313062, -313063, -313064, -313065, -313066, -313069), InvalidRouteError),
    **dict.fromkeys((-313060, -313061, -313067, -313068, -313070), SessionError),
    **dict.fromkeys(
        (-313071, -313072, -313325, -313328, -52003, -52005, -52006), ChassisNotFoundError
    ),
    -52000: OutOfMemoryError,
}


def error_class(code: int) -> Type[ChassisRouteError]:
    """The exception class raised for the error code."""
    return _CLASSES.get(code, BusFailureError)


def error_for(code: int, function: str = "") -> ChassisRouteError:
    """The exception for the error code returned by function."""
    return error_class(code)(code, function)
