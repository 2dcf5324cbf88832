"""The status codes of the library: name and meaning of each, as the C header gives them.

0 is success, a negative code an error, a positive code a warning. Codes not listed come from
the chassis's system-module library and are passed on unchanged.
"""

from types import MappingProxyType
from typing import Mapping, NamedTuple, Optional


class CodeInfo(NamedTuple):
    """Name of a status code's constant in the C header, and its meaning."""

    name: Optional[str]  # None for a code the header does not list
    meaning: str


UNLISTED_ERROR_MEANING = "a code of the chassis's system-module library, passed on unchanged"
UNLISTED_WARNING_MEANING = "a warning of the chassis's system-module library, passed on unchanged"

# The table of include/qv7730tr.h, made by scripts/statuscodes.py write-python; the build
# fails when it is not the header's.
_TABLE = {
    0: ("QV7730TR_SUCCESS", "success"),
    -313060: ("QV7730TR_ERROR_CHASSIS_IN_USE", "the chassis name is open in another session"),
    -313061: ("QV7730TR_ERROR_EMPTY_CHASSIS_NAME", "the chassis name is empty (or null)"),
    -313062: ("QV7730TR_ERROR_LINE_OUT_OF_RANGE", "a trigger line number is above 7"),
    -313063: ("QV7730TR_ERROR_LINES_DIFFER", "source and destination lines differ"),
    -313064: ("QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE", "a segment number is outside 1 to 3"),
    -313065: ("QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT", "segments are equal or not neighbours"),
    -313066: ("QV7730TR_ERROR_INVALID_MODE", "the route mode is neither 0 nor 1"),
    -313067: (
        "QV7730TR_ERROR_INVALID_SESSION",
        "the handle names no open session (or the library is not initialised)",
    ),
    -313068: ("QV7730TR_ERROR_NULL_HANDLE_POINTER", "the place for the session handle is null"),
    -313069: ("QV7730TR_ERROR_MODE_NOT_ON_LINE", "mode 1 requested on a line above 3"),
    -313070: ("QV7730TR_ERROR_NOT_INITIALIZED", "OpenChassis before Initialize or after Finalize"),
    -313071: (
        "QV7730TR_ERROR_NOT_BOUND",
        "the chassis's system-module library was never bound: its opening failed",
    ),
    -313072: (
        "QV7730TR_ERROR_LIBRARY_VALUE_NOT_TEXT",
        'the registry value "Library" is not a string type',
    ),
    -8: (
        "QV7730TR_ERROR_BUS_FAILURE",
        "a bridge write failed on the bus (-52022, -52020, -52018, -52010, -52009, -52008 or "
        "-52006 from the system-module library)",
    ),
    -313325: (
        "QV7730TR_ERROR_UNTRANSLATABLE_TEXT",
        "a text holds characters that cannot be converted",
    ),
    -313328: ("QV7730TR_ERROR_TEXT_CONVERSION", "a text conversion failed otherwise"),
    -52000: ("QV7730TR_ERROR_MEMORY_FULL", "memory exhausted"),
    -52002: ("QV7730TR_ERROR_NOT_SUPPORTED", "the system reports an unsupported request"),
    -52003: (
        "QV7730TR_ERROR_DEVICE",
        "a registry access failed, or an information request used a selector of the wrong kind",
    ),
    -52005: (
        "QV7730TR_ERROR_INVALID_PARAMETER",
        "a malformed chassis name, or the system-module library or one of its functions cannot be "
        "loaded",
    ),
    -52006: (
        "QV7730TR_ERROR_NOT_FOUND",
        "nothing found: no system module counted, or a missing registry key or value",
    ),
    -52007: ("QV7730TR_ERROR_TIMEOUT", "the system reports a time-out"),
    -52008: ("QV7730TR_ERROR_INTERNAL", "the system reports an internal error"),
    -52009: ("QV7730TR_ERROR_ACCESS_DENIED", "the system denies access"),
    -52010: ("QV7730TR_ERROR_NOT_READY", "the system reports a device not ready"),
    -52012: ("QV7730TR_ERROR_END_OF_FILE", "the system reports the end of a file"),
    -52013: ("QV7730TR_ERROR_ALREADY_EXISTS", "the system reports an existing object"),
    -52019: ("QV7730TR_ERROR_BUFFER_TOO_SMALL", "the system reports a buffer too small"),
    -52020: ("QV7730TR_ERROR_DEVICE_REMOVED", "the system reports a removed device"),
    -52021: ("QV7730TR_ERROR_SYSTEM_639", "the system reports its error 639"),
    -52031: ("QV7730TR_ERROR_BUSY", "the system reports a busy resource"),
    52011: ("QV7730TR_WARNING_IO_PENDING", "warning: the system reports pending I/O"),
}
# End of the table of include/qv7730tr.h.

CODES: Mapping[int, CodeInfo] = MappingProxyType(
    {code: CodeInfo(name, meaning) for code, (name, meaning) in _TABLE.items() if code != 0}
)
"""Every code the C header names, success excepted."""


def lookup(code: int) -> CodeInfo:
    """Name and meaning of code; for a code the header does not list, no name."""
    info = CODES.get(code)
    if info is not None:
        return info
    if code == 0:
        return CodeInfo(*_TABLE[0])
    return CodeInfo(None, UNLISTED_WARNING_MEANING if code > 0 else UNLISTED_ERROR_MEANING)
