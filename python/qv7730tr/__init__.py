"""Python binding of the 7730 trigger-routing library: open a chassis, set and clear trigger
routes, restore them after a power resume.

    import qv7730tr
    with qv7730tr.Chassis("Quorvane##7730##sim##1") as chassis:
        chassis.set_route(source=1, destination=2, line=5)
"""

from ._codes import CODES, CodeInfo, lookup
from ._library import LIBRARY_FILE, LIBRARY_VARIABLE, finalize, find_library, load_library
from .chassis import Chassis, Route
from .errors import (
    BusFailureError,
    ChassisClosedError,
    ChassisNotFoundError,
    ChassisRouteError,
    ChassisRouteWarning,
    InvalidRouteError,
    LibraryLoadError,
    OutOfMemoryError,
    SessionError,
    error_class,
)

__all__ = [
    "BusFailureError",
    "CODES",
    "Chassis",
    "ChassisClosedError",
    "ChassisNotFoundError",
    "ChassisRouteError",
    "ChassisRouteWarning",
    "CodeInfo",
    "InvalidRouteError",
    "LIBRARY_FILE",
    "LIBRARY_VARIABLE",
    "LibraryLoadError",
    "OutOfMemoryError",
    "Route",
    "SessionError",
    "error_class",
    "finalize",
    "find_library",
    "load_library",
    "lookup",
]

__version__ = "1.0.0"
