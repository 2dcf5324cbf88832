"""Sessions on the simulated chassis: routes on the bridges, power loss and resume, every kind
of error and warning, two chassis, and use from several threads."""

import gc
import sys
import threading
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, List

import pytest

from conftest import CHASSIS
from qv7730tr import (
    BusFailureError,
    Chassis,
    ChassisClosedError,
    ChassisNotFoundError,
    ChassisRouteWarning,
    InvalidRouteError,
    Route,
    SessionError,
    finalize,
)
from qv7730tr.sim import register

SECOND = "Quorvane##7730##sim##2"
TWO_CHASSIS = [("Quorvane", "7730", "sim", "1"), ("Quorvane", "7730", "sim", "2")]


def test_routes_reach_the_bridges_as_written(sim):
    with Chassis(CHASSIS) as chassis:
        assert chassis.handle == 0
        sim.clear_log()
        chassis.set_route(line=5, source=1, destination=2, mode=0)
        chassis.set_route(Route(source=3, destination=2, line=2, mode=1))
        assert sim.writes() == [
            ("sim##1", 0x68, 0x002B, 0),
            ("sim##1", 0x68, 0x002E, 0),
            ("sim##1", 0x68, 0x0029, 0),
            ("sim##1", 0x78, 0x0012, 0),
            ("sim##1", 0x78, 0x0017, 0),
            ("sim##1", 0x78, 0x0011, 0),
        ]
        assert sim.routes() == {(1, 2, 5, 0), (3, 2, 2, 1)}
        chassis.clear_route(source=1, destination=2, line=5)
        assert sim.routes() == {(3, 2, 2, 1)}
        chassis.clear_all_routes()
        assert sim.routes() == set()
    assert chassis.closed
    assert chassis.handle is None


def test_power_resume_programs_the_remembered_routes_again(sim):
    with Chassis(CHASSIS) as chassis:
        chassis.set_route(source=1, destination=2, line=5)
        chassis.set_route(source=2, destination=3, line=7)
        chassis.set_route(source=2, destination=1, line=3, mode=1)
        chassis.clear_route(source=2, destination=1, line=3)
        sim.power_cycle()
        assert sim.routes() == set()
        chassis.notify_power_resume()
        assert sim.routes() == {(1, 2, 5, 0), (2, 3, 7, 0)}


def test_a_new_session_continues_with_the_routes_of_the_closed_one(sim):
    with Chassis(CHASSIS) as chassis:
        chassis.set_route(source=3, destination=2, line=6)
    sim.power_cycle()
    with Chassis(CHASSIS) as again:
        assert again.handle == 0
        again.notify_power_resume()
        assert sim.routes() == {(3, 2, 6, 0)}


def test_finalize_closes_the_sessions_and_forgets_the_routes(sim):
    chassis = Chassis(CHASSIS)
    chassis.set_route(source=1, destination=2, line=3)
    finalize()
    assert chassis.closed
    with pytest.raises(ChassisClosedError):
        chassis.set_route(source=1, destination=2, line=4)
    with pytest.raises(ChassisClosedError):
        chassis.__enter__()
    chassis.close()
    assert sim.routes() == {(1, 2, 3, 0)}  # nothing written at the end
    assert "sim##1 ReleaseBus -> 0" in sim.log()
    with Chassis(CHASSIS) as again:  # initialised again, with a new router
        sim.power_cycle()
        again.notify_power_resume()
        assert sim.routes() == set()


def test_a_closed_chassis_sends_nothing(sim):
    chassis = Chassis(CHASSIS)
    chassis.close()
    chassis.close()
    sim.clear_log()
    for call in (
        lambda: chassis.set_route(source=1, destination=2, line=0),
        lambda: chassis.clear_route(source=1, destination=2, line=0),
        chassis.clear_all_routes,
        chassis.notify_power_resume,
    ):
        with pytest.raises(ChassisClosedError):
            call()
    assert sim.writes() == []


ROUTE_ERRORS = [  # keywords, code, constant name
    pytest.param(dict(source=1, destination=2, line=8), -313062,
                 "QV7730TR_ERROR_LINE_OUT_OF_RANGE", id="LineAbove7"),
    pytest.param(dict(source=1, destination=2, line=-1), -313062,
                 "QV7730TR_ERROR_LINE_OUT_OF_RANGE", id="NegativeLineReachesTheLibrary"),
    pytest.param(dict(source=1, destination=2, line=9, mode=5), -313062,
                 "QV7730TR_ERROR_LINE_OUT_OF_RANGE", id="LineCheckedBeforeMode"),
    pytest.param(dict(source=1, destination=2, line=1, destination_line=2), -313063,
                 "QV7730TR_ERROR_LINES_DIFFER", id="LinesDiffer"),
    pytest.param(dict(source=0, destination=1, line=0), -313064,
                 "QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE", id="SegmentZero"),
    pytest.param(dict(source=1, destination=3, line=0), -313065,
                 "QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT", id="SegmentsNotNeighbours"),
    pytest.param(dict(source=2, destination=2, line=0), -313065,
                 "QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT", id="SameSegment"),
    pytest.param(dict(source=1, destination=2, line=0, mode=2), -313066,
                 "QV7730TR_ERROR_INVALID_MODE", id="ModeTwo"),
    pytest.param(dict(source=1, destination=2, line=4, mode=1), -313069,
                 "QV7730TR_ERROR_MODE_NOT_ON_LINE", id="ModeOneOnLine4"),
]


@pytest.mark.parametrize("keywords, code, name", ROUTE_ERRORS)
def test_a_refused_route_raises_invalid_route_error(sim, keywords, code, name):
    with Chassis(CHASSIS) as chassis:
        sim.clear_log()
        with pytest.raises(InvalidRouteError) as caught:
            chassis.set_route(**keywords)
        error = caught.value
        assert (error.code, error.name, error.function) == (code, name, "ChassisRoute_SetRoute")
        assert isinstance(error, ValueError)
        assert sim.writes() == []


def test_a_refused_clear_names_its_function(sim):
    with Chassis(CHASSIS) as chassis:
        with pytest.raises(InvalidRouteError) as caught:
            chassis.clear_route(Route(source=3, destination=1, line=2))
    assert caught.value.code == -313065
    assert caught.value.function == "ChassisRoute_ClearRoute"
    assert str(caught.value) == (
        "ChassisRoute_ClearRoute returned -313065 (QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT): "
        "segments are equal or not neighbours"
    )


def test_a_name_open_already_raises_session_error(sim):
    with Chassis(CHASSIS) as first:
        with pytest.raises(SessionError) as caught:
            Chassis(CHASSIS)
        assert not isinstance(caught.value, ChassisNotFoundError)
        assert (caught.value.code, caught.value.name) == (-313060, "QV7730TR_ERROR_CHASSIS_IN_USE")
        first.set_route(source=1, destination=2, line=1)
        assert sim.routes() == {(1, 2, 1, 0)}


def test_an_empty_name_raises_session_error(sim):
    with pytest.raises(SessionError) as caught:
        Chassis("")
    assert caught.value.code == -313061


def _unloadable(root: Path) -> str:
    text = root.parent / "not-a-library.txt"
    text.write_text("text\n")
    register(root, "Broken", "7730", str(text))
    return "Broken##7730##sim##1"


OPEN_FAILURES = [  # makes the chassis name, code raised by the opening
    pytest.param(lambda root: "Nobody##7730##sim##1", -52006, id="NoRegistryKey"),
    pytest.param(lambda root: "Quorvane##7730##sim", -52005, id="ThreeFields"),
    pytest.param(_unloadable, -52005, id="LibraryNotLoadable"),
    pytest.param(lambda root: "Quorvane##7730##sim##9", -52006, id="NoSuchModule"),
]


@pytest.mark.parametrize("make_name, code", OPEN_FAILURES)
def test_a_chassis_that_cannot_be_bound_raises_chassis_not_found(sim, registry, make_name, code):
    name = make_name(registry)
    with pytest.raises(ChassisNotFoundError) as caught:
        Chassis(name)
    assert (caught.value.code, caught.value.function) == (code, "ChassisRoute_OpenChassis")


def test_a_session_on_an_unbound_chassis_raises_chassis_not_found(sim):
    with pytest.raises(ChassisNotFoundError):
        Chassis("Nobody##7730##sim##1")
    # The failed opening leaves its router behind: a second one opens on it, unbound.
    with Chassis("Nobody##7730##sim##1") as chassis:
        with pytest.raises(ChassisNotFoundError) as caught:
            chassis.set_route(source=1, destination=2, line=1)
    assert (caught.value.code, caught.value.name) == (-313071, "QV7730TR_ERROR_NOT_BOUND")


BUS_FAULTS = [  # code the simulated write fails with, code raised, its constant name
    pytest.param(-52020, -8, "QV7730TR_ERROR_BUS_FAILURE", id="DeviceRemovedBecomesMinus8"),
    pytest.param(-52018, -8, "QV7730TR_ERROR_BUS_FAILURE", id="NoDeviceBecomesMinus8"),
    pytest.param(-52007, -52007, "QV7730TR_ERROR_TIMEOUT", id="TimeoutPassedOn"),
    pytest.param(-70001, -70001, None, id="UnlistedCodePassedOn"),
]


@pytest.mark.parametrize("fault, code, name", BUS_FAULTS)
def test_a_failed_write_raises_bus_failure_error(sim, fault, code, name):
    with Chassis(CHASSIS) as chassis:
        sim.arm_fault(fault, nth=2)
        with pytest.raises(BusFailureError) as caught:
            chassis.set_route(source=2, destination=3, line=1)
        assert (caught.value.code, caught.value.name) == (code, name)
        assert caught.value.function == "ChassisRoute_SetRoute"
        sim.power_cycle()
        chassis.notify_power_resume()
        assert sim.routes() == set()  # a failed route is not remembered


def test_a_failed_first_reset_is_raised_unchanged(sim):
    sim.arm_fault(-52020)
    with pytest.raises(BusFailureError) as caught:
        Chassis(CHASSIS)
    assert (caught.value.code, caught.value.function) == (-52020, "ChassisRoute_OpenChassis")


@pytest.mark.parametrize("code, name", [
    pytest.param(52011, "QV7730TR_WARNING_IO_PENDING", id="Listed"),
    pytest.param(7, None, id="Unlisted"),
])
def test_a_warning_code_is_a_warning_and_the_route_is_set(sim, code, name):
    with Chassis(CHASSIS) as chassis:
        sim.arm_fault(code)
        with pytest.warns(ChassisRouteWarning) as record:
            chassis.set_route(source=1, destination=2, line=4)
        assert len(record) == 1
        warning = record[0].message
        assert (warning.code, warning.name, warning.function) == (
            code, name, "ChassisRoute_SetRoute")
        assert record[0].filename == __file__  # points at the caller
        sim.power_cycle()
        chassis.notify_power_resume()
        assert sim.routes() == {(1, 2, 4, 0)}


def test_an_opening_warning_made_an_error_leaves_the_name_free(sim):
    sim.arm_fault(52011)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ChassisRouteWarning)
        with pytest.raises(ChassisRouteWarning) as caught:
            Chassis(CHASSIS)
    assert caught.value.function == "ChassisRoute_OpenChassis"
    with Chassis(CHASSIS) as chassis:
        assert chassis.handle == 0


VALUE_CHECKS = [  # keywords, exception raised before the library is called
    pytest.param(dict(source=1, destination=2, line=2**32 + 5), OverflowError, id="LineWouldWrap"),
    pytest.param(dict(source=1, destination=2, line=2**31), OverflowError, id="LineAboveInt32"),
    pytest.param(dict(source=-(2**31) - 1, destination=2, line=0), OverflowError,
                 id="SegmentBelowInt32"),
    pytest.param(dict(source=1, destination=2, line=1.0), TypeError, id="FloatLine"),
    pytest.param(dict(source=1, destination=2, line=0, mode=True), TypeError, id="BoolMode"),
    pytest.param(dict(source="1", destination=2, line=0), TypeError, id="TextSegment"),
    pytest.param(dict(source=1, destination=2), TypeError, id="LineMissing"),
]


@pytest.mark.parametrize("keywords, exception", VALUE_CHECKS)
def test_values_that_do_not_fit_int32_are_refused_here(sim, keywords, exception):
    with Chassis(CHASSIS) as chassis:
        sim.clear_log()
        with pytest.raises(exception):
            chassis.set_route(**keywords)
        assert sim.writes() == []


def test_int32_limits_reach_the_library(sim):
    with Chassis(CHASSIS) as chassis:
        with pytest.raises(InvalidRouteError) as caught:
            chassis.set_route(source=-(2**31), destination=2**31 - 1, line=0)
    assert caught.value.code == -313064


def test_a_route_is_given_one_way_only(sim):
    with Chassis(CHASSIS) as chassis:
        with pytest.raises(TypeError):
            chassis.set_route(Route(source=1, destination=2, line=0), mode=1)
        with pytest.raises(TypeError):
            chassis.set_route((1, 2, 0))


@pytest.mark.parametrize("name, exception", [
    pytest.param("Quorvane##7730##sim##1\0x", ValueError, id="EmbeddedNul"),
    pytest.param(None, TypeError, id="NoName"),
    pytest.param(7730, TypeError, id="Number"),
])
def test_a_name_the_library_would_misread_is_refused(sim, name, exception):
    with pytest.raises(exception):
        Chassis(name)


def test_two_chassis_are_routed_independently(sim):
    sim.configure(TWO_CHASSIS)
    with Chassis(CHASSIS) as first, Chassis(SECOND.encode()) as second:
        assert (first.handle, second.handle) == (0, 1)
        first.set_route(source=1, destination=2, line=5)
        second.set_route(source=3, destination=2, line=1, mode=1)
        assert sim.routes(("sim", "1")) == {(1, 2, 5, 0)}
        assert sim.routes(("sim", "2")) == {(3, 2, 1, 1)}
        sim.power_cycle(("sim", "2"))
        first.clear_all_routes()
        second.notify_power_resume()
        assert sim.routes(("sim", "1")) == set()
        assert sim.routes(("sim", "2")) == {(3, 2, 1, 1)}


def _run_together(*work: Callable[[], None]) -> None:
    """Runs each function in a thread of its own, started together; re-raises a failure."""
    barrier = threading.Barrier(len(work))
    failures: List[BaseException] = []

    def run(function: Callable[[], None]) -> None:
        try:
            barrier.wait()
            function()
        except BaseException as failure:  # handed to the main thread
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(function,)) for function in work]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
        assert not thread.is_alive()
    if failures:
        raise failures[0]


def test_two_threads_route_two_chassis_at_once(sim):
    sim.configure(TWO_CHASSIS)
    with Chassis(CHASSIS) as first, Chassis(SECOND) as second:

        def routes(chassis: Chassis, source: int, destination: int) -> Callable[[], None]:
            def work() -> None:
                for _ in range(5):
                    for line in range(8):
                        chassis.set_route(source=source, destination=destination, line=line)
                    chassis.clear_all_routes()
                for line in range(8):
                    chassis.set_route(source=source, destination=destination, line=line)
            return work

        _run_together(routes(first, 1, 2), routes(second, 3, 2))
        assert sim.routes(("sim", "1")) == {(1, 2, line, 0) for line in range(8)}
        assert sim.routes(("sim", "2")) == {(3, 2, line, 0) for line in range(8)}


def test_two_threads_share_one_chassis(sim):
    with Chassis(CHASSIS) as chassis:

        def lines(source: int, destination: int, chosen: range) -> Callable[[], None]:
            def work() -> None:
                for _ in range(5):
                    for line in chosen:
                        chassis.set_route(source=source, destination=destination, line=line)
            return work

        _run_together(lines(1, 2, range(0, 4)), lines(3, 2, range(4, 8)))
        expected = {(1, 2, line, 0) for line in range(4)}
        expected |= {(3, 2, line, 0) for line in range(4, 8)}
        assert sim.routes() == expected
        sim.power_cycle()
        chassis.notify_power_resume()
        assert sim.routes() == expected


def test_a_closed_handle_given_out_again_gets_no_call_of_the_old_session(sim):
    sim.configure(TWO_CHASSIS)
    first = Chassis(CHASSIS)
    calls: Dict[str, Any] = {"count": 0}
    started = threading.Event()

    def keep_routing() -> None:
        try:
            while True:
                first.set_route(source=1, destination=2, line=calls["count"] % 8)
                calls["count"] += 1
                started.set()
        except ChassisClosedError:
            pass

    thread = threading.Thread(target=keep_routing)
    thread.start()
    assert started.wait(30)
    first.close()
    with Chassis(SECOND) as second:  # gets handle 0 again
        assert second.handle == 0
        thread.join(30)
        assert not thread.is_alive()
        assert sim.routes(("sim", "2")) == set()
    assert calls["count"] > 0


# Each drop returns the line of its opening: the ResourceWarning names that place.
def _drop_on_an_exception_before_with() -> int:
    opened_at = 0

    def open_then_fail() -> None:
        nonlocal opened_at
        opened_at = sys._getframe().f_lineno + 1
        chassis = Chassis(CHASSIS)
        chassis.set_route(source=1, destination=2, line=6)
        raise RuntimeError("failed between opening and with")

    try:
        open_then_fail()
    except RuntimeError:
        pass
    return opened_at


def _drop_in_a_retry_loop(sim) -> int:
    sim.arm_fault(-52020, nth=3)  # the first attempt's route fails on its third write
    chassis = None
    for attempt in range(2):
        try:
            opened_at = sys._getframe().f_lineno + 1
            chassis = Chassis(CHASSIS)  # the second attempt opens the name again
            chassis.set_route(source=1, destination=2, line=6)
            break
        except BusFailureError:
            chassis = None
    assert chassis is not None and attempt == 1
    chassis = None
    return opened_at


def _drop_in_a_reference_cycle() -> int:
    opened_at = sys._getframe().f_lineno + 1
    rig: Dict[str, Any] = {"chassis": Chassis(CHASSIS)}
    rig["rig"] = rig
    rig["chassis"].set_route(source=1, destination=2, line=6)
    del rig  # only the garbage collector's cycle search reclaims it
    return opened_at


@pytest.mark.parametrize("drop", [
    pytest.param(lambda sim: _drop_on_an_exception_before_with(), id="ExceptionBeforeWith"),
    pytest.param(_drop_in_a_retry_loop, id="RetryLoopRebindsTheVariable"),
    pytest.param(lambda sim: _drop_in_a_reference_cycle(), id="ReferenceCycle"),
])
def test_a_dropped_chassis_is_closed_with_a_resource_warning_at_its_opening(sim, drop):
    gc.disable()  # the cycle stays until the opening asks for it
    try:
        with pytest.warns(ResourceWarning, match="unclosed <Chassis 'Quorvane##7730##sim##1'") \
                as caught:
            opened_at = drop(sim)
            again = Chassis(CHASSIS)
    finally:
        gc.enable()
    places = {(warning.filename, warning.lineno)
              for warning in caught if warning.category is ResourceWarning}
    assert places == {(__file__, opened_at)}
    with again:
        assert again.handle == 0
        sim.power_cycle()
        again.notify_power_resume()  # closed, not finalised: the route is still remembered
        assert sim.routes() == {(1, 2, 6, 0)}


def test_a_dropped_chassis_warns_once_per_place_under_the_default_action(sim):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default", ResourceWarning)
        for _ in range(2):
            Chassis(CHASSIS)  # dropped at once, reclaimed by its reference count
    assert [warning.category for warning in caught] == [ResourceWarning]


def test_a_chassis_closed_or_finalised_gives_no_warning_when_dropped(sim):
    closed = Chassis(CHASSIS)
    closed.close()
    finalised = Chassis(CHASSIS)
    finalize()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        del closed, finalised
        gc.collect()
    with Chassis(CHASSIS) as again:
        assert again.handle == 0


def test_finalize_waits_for_a_busy_thread_whose_next_call_finds_the_chassis_closed(sim):
    chassis = Chassis(CHASSIS)
    outcome: Dict[str, Any] = {"calls": 0}
    started = threading.Event()

    def keep_routing() -> None:
        try:
            for count in range(100000):
                chassis.set_route(source=1, destination=2, line=count % 8)
                outcome["calls"] = count + 1
                started.set()
            outcome["ended"] = "ran out"
        except BaseException as failure:  # anything but ChassisClosedError fails the test
            outcome["ended"] = failure

    thread = threading.Thread(target=keep_routing)
    thread.start()
    assert started.wait(30)
    assert finalize() is True
    thread.join(30)
    assert not thread.is_alive()
    assert isinstance(outcome["ended"], ChassisClosedError), outcome["ended"]
    assert chassis.closed
    log = sim.log()
    assert "sim##1 ReleaseBus -> 0" in log
    assert "WriteWord" not in log.split("sim##1 ReleaseBus -> 0", 1)[1]  # nothing after the end
