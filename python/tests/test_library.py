"""Finding and loading the library, its declared signatures, initialisation once per process
and finalisation at exit; the package itself (Python 3.9 syntax, typed)."""

import ast
import contextlib
import ctypes
import fcntl
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import time
from ctypes import POINTER, c_char_p, c_int32, c_uint64
from pathlib import Path
from typing import Dict, Iterator

import pytest

import qv7730tr
from conftest import CHASSIS
from qv7730tr import LibraryLoadError, _library

PACKAGE = Path(qv7730tr.__file__).resolve().parent


def test_the_eight_functions_have_their_c_signatures():
    functions = _library.library().functions
    expected = {
        "ChassisRoute_Initialize": ([], c_int32),
        "ChassisRoute_Finalize": ([], None),
        "ChassisRoute_OpenChassis": ([c_char_p, POINTER(c_uint64)], c_int32),
        "ChassisRoute_CloseChassis": ([c_uint64], None),
        "ChassisRoute_SetRoute": ([c_uint64] + [c_int32] * 5, c_int32),
        "ChassisRoute_ClearRoute": ([c_uint64] + [c_int32] * 4, c_int32),
        "ChassisRoute_ClearAllRoutes": ([c_uint64], c_int32),
        "ChassisRoute_NotifyPowerResumeEvent": ([c_uint64], c_int32),
    }
    assert {name: (list(f.argtypes), f.restype) for name, f in functions.items()} == expected


def test_the_library_is_searched_for_in_order(tmp_path, monkeypatch):
    explicit = tmp_path / "explicit.so"
    monkeypatch.setenv("QV7730TR_LIBRARY", "from-variable.so")
    assert _library.find_library(explicit) == str(explicit)
    assert _library.find_library() == os.path.abspath("from-variable.so")
    monkeypatch.setenv("QV7730TR_LIBRARY", "")
    package = tmp_path / "qv7730tr"
    package.mkdir()
    monkeypatch.setattr(_library, "__file__", str(package / "_library.py"))
    assert _library.find_library() == "libqv7730tr.so.1"  # nothing beside: the loader's search
    (package / "libqv7730tr.so.1").write_bytes(b"")
    assert _library.find_library() == str(package / "libqv7730tr.so.1")


@pytest.mark.parametrize("path, message", [
    pytest.param("/nonexistent/libqv7730tr.so", "cannot load the library", id="Missing"),
    pytest.param(os.environ["QV7730SIM_LIBRARY"], "has no function ChassisRoute_Initialize",
                 id="NotTheRoutingLibrary"),
])
def test_a_library_that_does_not_load_raises_library_load_error(path, message):
    with pytest.raises(LibraryLoadError, match=message):
        _library.Library(path)


def test_a_second_path_is_refused_once_loaded(tmp_path):
    loaded = qv7730tr.load_library()
    assert qv7730tr.load_library(loaded) == loaded
    with pytest.raises(LibraryLoadError, match="loaded from"):
        qv7730tr.load_library(tmp_path / "other.so")


@contextlib.contextmanager
def holding_the_lock(folder: Path) -> Iterator[None]:
    """Holds the lock file of the simulation's state folder, as another process in the middle
    of a call would: meanwhile every call of the simulation waits, in any process."""
    descriptor = os.open(folder / "lock", os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield
    finally:
        os.close(descriptor)


def _run(script: str, env: Dict[str, str], cwd: Path, timeout: float = 120) -> str:
    """Runs script in a fresh interpreter (this one) and returns its output."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def child_env(sim, tmp_path) -> Dict[str, str]:
    """The environment of a child process using this test's registry and simulation folder."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PACKAGE.parent)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


OPEN = """
    import qv7730tr
    with qv7730tr.Chassis("Quorvane##7730##sim##1") as chassis:
        chassis.set_route(source=1, destination=2, line=6)
    print(qv7730tr.load_library())
"""


def test_a_library_beside_the_package_is_found(child_env, sim, tmp_path):
    copy = tmp_path / "installed"
    shutil.copytree(PACKAGE, copy / "qv7730tr")
    shutil.copy(os.environ["QV7730TR_LIBRARY"], copy / "qv7730tr" / "libqv7730tr.so.1")
    child_env.pop("QV7730TR_LIBRARY")
    child_env["PYTHONPATH"] = str(copy)
    assert _run(OPEN, child_env, tmp_path).strip() == str(copy / "qv7730tr" / "libqv7730tr.so.1")
    assert sim.routes() == {(1, 2, 6, 0)}


def test_the_system_loader_finds_the_library(child_env, sim, tmp_path):
    child_env.pop("QV7730TR_LIBRARY")
    child_env["LD_LIBRARY_PATH"] = str(Path(os.environ["QV7730TR_LIBRARY"]).parent)
    assert _run(OPEN, child_env, tmp_path).strip() == "libqv7730tr.so.1"
    assert sim.routes() == {(1, 2, 6, 0)}


@pytest.mark.parametrize("ending, released", [
    pytest.param("", True, id="NormalExit"),
    pytest.param("import os; os._exit(0)", False, id="ExitWithoutAtexit"),
])
def test_the_library_is_finalised_at_exit(child_env, sim, tmp_path, ending, released):
    script = """
        import qv7730tr
        chassis = qv7730tr.Chassis("Quorvane##7730##sim##1")
        chassis.set_route(source=2, destination=3, line=0)
    """
    _run(script + "    " + ending + "\n", child_env, tmp_path)
    assert ("sim##1 ReleaseBus -> 0" in sim.log()) is released
    assert sim.routes() == {(2, 3, 0, 0)}  # finalising writes nothing to the bridges


def test_threads_that_start_together_initialise_once(child_env, sim, tmp_path):
    sim.configure([("Quorvane", "7730", "sim", str(number)) for number in range(8)])
    script = """
        import threading
        import qv7730tr
        from qv7730tr import _library

        library = _library.library()
        initialize = library.functions["ChassisRoute_Initialize"]
        calls = []
        def counted():
            calls.append(1)
            return initialize()
        library.functions["ChassisRoute_Initialize"] = counted
        barrier = threading.Barrier(8)
        opened = []
        def open_one(number):
            barrier.wait()
            opened.append(qv7730tr.Chassis("Quorvane##7730##sim##%d" % number))
        threads = [threading.Thread(target=open_one, args=(n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(len(calls), sorted(chassis.handle for chassis in opened))
    """
    assert _run(script, child_env, tmp_path).split("\n")[0] == "1 [0, 1, 2, 3, 4, 5, 6, 7]"


def test_a_finaliser_in_the_thread_holding_the_gate_hands_the_close_over(child_env, sim,
                                                                         tmp_path):
    sim.configure([("Quorvane", "7730", "sim", "1"), ("Quorvane", "7730", "sim", "2")])
    script = """
        import gc
        import warnings
        import qv7730tr
        from qv7730tr import _library

        gc.disable()
        rig = {"chassis": qv7730tr.Chassis("Quorvane##7730##sim##1")}
        rig["rig"] = rig
        del rig  # a cycle: reclaimed by the next collection
        library = _library.library()
        open_chassis = library.functions["ChassisRoute_OpenChassis"]
        def collecting_first(*arguments):
            gc.collect()  # the dropped Chassis's finaliser runs here, inside the gate
            return open_chassis(*arguments)
        library.functions["ChassisRoute_OpenChassis"] = collecting_first
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            second = qv7730tr.Chassis("Quorvane##7730##sim##2")
        library.functions["ChassisRoute_OpenChassis"] = open_chassis
        again = qv7730tr.Chassis("Quorvane##7730##sim##1")
        print(second.handle, again.handle, [str(w.category.__name__) for w in caught])
    """
    # The name was still open during the second opening, and closed when the gate was free.
    output = _run(script, child_env, tmp_path, timeout=30)
    assert output.strip() == "1 0 ['ResourceWarning']"


def _wait_until_under_way(chassis: qv7730tr.Chassis) -> None:
    """Waits until a call holds the Chassis's session lock, which it holds while in the library."""
    for _ in range(3000):
        if chassis._session.lock.locked():
            return
        time.sleep(0.01)
    raise AssertionError("the call did not start")


def test_finalize_with_a_timeout_gives_up_on_a_call_that_hangs(sim):
    chassis = qv7730tr.Chassis(CHASSIS)
    call = threading.Thread(target=chassis.set_route, kwargs=dict(source=1, destination=2, line=3))
    with holding_the_lock(sim.folder):  # every call of the simulation waits
        call.start()
        _wait_until_under_way(chassis)
        assert qv7730tr.finalize(timeout=0.2) is False
        assert not chassis.closed
    call.join(30)
    assert not call.is_alive()
    chassis.set_route(source=3, destination=2, line=4)  # the session and library went on
    assert sim.routes() == {(1, 2, 3, 0), (3, 2, 4, 0)}
    assert qv7730tr.finalize(timeout=0.2) is True
    assert chassis.closed


def test_exit_waits_a_bounded_time_for_a_call_that_hangs(child_env, sim, tmp_path):
    script = """
        import sys
        import threading
        import time
        import qv7730tr
        from qv7730tr import _library

        _library.EXIT_TIMEOUT = 0.5
        chassis = qv7730tr.Chassis("Quorvane##7730##sim##1")
        print("opened", flush=True)
        sys.stdin.readline()  # the simulation's lock is held from now on
        call = threading.Thread(target=chassis.set_route, daemon=True,
                                kwargs=dict(source=1, destination=2, line=3))
        call.start()
        for _ in range(3000):
            if chassis._session.lock.locked():
                break
            time.sleep(0.01)
        print("under way", flush=True)
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], env=child_env,
                             cwd=tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "opened\n"
        with holding_the_lock(sim.folder):
            child.stdin.write("\n")
            child.stdin.flush()
            output, errors = child.communicate(timeout=30)  # the call itself never returns
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, errors
    assert output == "under way\n"
    assert "still ran after 0.5 s at exit; the library is left initialised" in errors
    assert "ReleaseBus" not in sim.log()  # not finalised: the bus went with the process
    assert sim.routes() == set()


def test_the_benchmark_of_the_binding_runs_and_sends_the_raw_calls_words(tmp_path):
    build = Path(os.environ["QV7730TR_LIBRARY"]).parent
    if not (build / "libqv7730tr_benchbus.so").is_file():
        pytest.skip("this build has no benchmarks")
    env = dict(os.environ, QV7730TR_BENCH_REPETITIONS="1", QV7730TR_BENCH_MIN_TIME="0.01")
    script = PACKAGE.parent.parent / "bench" / "pythonBench.py"
    done = subprocess.run([sys.executable, str(script), str(build)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "set_route(keywords)" in done.stdout


def test_the_package_is_python_3_9_and_typed():
    for source in PACKAGE.glob("*.py"):
        ast.parse(source.read_text(encoding="utf-8"), str(source), feature_version=(3, 9))
    assert (PACKAGE / "py.typed").is_file()


def test_the_readme_example_prints_what_the_readme_shows(child_env, tmp_path):
    readme = (PACKAGE.parent / "README.md").read_text(encoding="utf-8")
    shown = readme.split("<!-- output of examples/routes.py -->\n```text\n", 1)[1]
    shown = shown.split("\n```", 1)[0] + "\n"
    example = PACKAGE.parent / "examples" / "routes.py"
    assert _run(example.read_text(encoding="utf-8"), child_env, tmp_path) == shown
