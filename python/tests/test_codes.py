"""The code table against the C header, and the exception or warning each code becomes."""

import importlib.util
import pickle
from pathlib import Path
from typing import Dict, Tuple

import pytest

import qv7730tr
from qv7730tr import (
    BusFailureError,
    ChassisNotFoundError,
    ChassisRouteError,
    ChassisRouteWarning,
    InvalidRouteError,
    OutOfMemoryError,
    SessionError,
    error_class,
)
from qv7730tr.errors import error_for

ROOT = Path(__file__).resolve().parents[2]
HEADER = ROOT / "include" / "qv7730tr.h"


def header_codes() -> Dict[int, Tuple[str, str]]:
    """The status enum of the header, read by the build's own reader: value -> (constant,
    meaning)."""
    spec = importlib.util.spec_from_file_location("statuscodes", ROOT / "scripts" / "statuscodes.py")
    assert spec is not None and spec.loader is not None
    statuscodes = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(statuscodes)
    codes = statuscodes.read_codes(HEADER.read_text(encoding="utf-8"))
    return {code.value: (code.name, code.meaning) for code in codes}


def test_the_table_is_the_header():
    codes = header_codes()
    assert codes.pop(0) == ("QV7730TR_SUCCESS", "success")
    assert {code: tuple(info) for code, info in qv7730tr.CODES.items()} == codes
    assert tuple(qv7730tr.lookup(0)) == ("QV7730TR_SUCCESS", "success")


EXPECTED_CLASS = {
    -313060: SessionError,
    -313061: SessionError,
    -313062: InvalidRouteError,
    -313063: InvalidRouteError,
    -313064: InvalidRouteError,
    -313065: InvalidRouteError,
    -313066: InvalidRouteError,
    -313067: SessionError,
    -313068: SessionError,
    -313069: InvalidRouteError,
    -313070: SessionError,
    -313071: ChassisNotFoundError,
    -313072: ChassisNotFoundError,
    -313325: ChassisNotFoundError,
    -313328: ChassisNotFoundError,
    -52003: ChassisNotFoundError,
    -52005: ChassisNotFoundError,
    -52006: ChassisNotFoundError,
    -52000: OutOfMemoryError,
    -8: BusFailureError,
    -52002: BusFailureError,
    -52007: BusFailureError,
    -52008: BusFailureError,
    -52009: BusFailureError,
    -52010: BusFailureError,
    -52012: BusFailureError,
    -52013: BusFailureError,
    -52019: BusFailureError,
    -52020: BusFailureError,
    -52021: BusFailureError,
    -52031: BusFailureError,
}


def test_every_error_of_the_header_has_a_decided_class():
    assert {code for code in header_codes() if code < 0} == set(EXPECTED_CLASS)


@pytest.mark.parametrize("code, expected", [
    *(pytest.param(code, cls, id=str(code)) for code, cls in EXPECTED_CLASS.items()),
    pytest.param(-52018, BusFailureError, id="UnlistedBusCode"),
    pytest.param(-1, BusFailureError, id="UnlistedMinus1"),
])
def test_each_error_code_has_its_exception_class(code, expected):
    assert error_class(code) is expected
    error = error_for(code, "ChassisRoute_SetRoute")
    assert type(error) is expected
    assert isinstance(error, ChassisRouteError)
    assert error.code == code


def test_the_classes_also_say_what_python_would_expect():
    assert issubclass(ChassisNotFoundError, SessionError)
    assert issubclass(InvalidRouteError, ValueError)
    assert issubclass(OutOfMemoryError, MemoryError)
    assert issubclass(ChassisRouteWarning, UserWarning)
    assert issubclass(qv7730tr.LibraryLoadError, OSError)


def test_an_error_tells_its_code_name_and_meaning():
    error = error_for(-313067, "ChassisRoute_ClearAllRoutes")
    assert (error.code, error.name, error.meaning, error.function) == (
        -313067,
        "QV7730TR_ERROR_INVALID_SESSION",
        "the handle names no open session (or the library is not initialised)",
        "ChassisRoute_ClearAllRoutes",
    )
    assert str(error) == (
        "ChassisRoute_ClearAllRoutes returned -313067 (QV7730TR_ERROR_INVALID_SESSION): "
        "the handle names no open session (or the library is not initialised)"
    )


def test_an_unlisted_code_has_no_name():
    error = error_for(-52018, "ChassisRoute_SetRoute")
    assert error.name is None
    assert str(error) == (
        "ChassisRoute_SetRoute returned -52018: "
        "a code of the chassis's system-module library, passed on unchanged"
    )
    warning = ChassisRouteWarning(9, "ChassisRoute_SetRoute")
    assert (warning.name, warning.meaning) == (
        None, "a warning of the chassis's system-module library, passed on unchanged")


@pytest.mark.parametrize("made", [
    pytest.param(lambda: error_for(-313060, "ChassisRoute_OpenChassis"), id="Error"),
    pytest.param(lambda: ChassisRouteWarning(52011, "ChassisRoute_SetRoute"), id="Warning"),
])
def test_errors_and_warnings_survive_pickling(made):
    original = made()
    copy = pickle.loads(pickle.dumps(original))
    assert type(copy) is type(original)
    assert (copy.code, copy.name, copy.function, str(copy)) == (
        original.code, original.name, original.function, str(original))
