"""Fixtures: the built libraries (named by QV7730TR_LIBRARY and QV7730SIM_LIBRARY) and, per test,
the simulated chassis of qv7730tr.sim in a registry tree and a state folder of the test's own.

Both the routing library and the simulation read their environment variables on each use, so
a test's variables hold for the chassis it opens; the library is finalised after every test,
so no router or bus ownership outlives the test that made it."""

import os
from pathlib import Path
from typing import Iterator

import pytest

import qv7730tr
from qv7730tr.sim import SimulatedChassis, simulated_chassis

CHASSIS = "Quorvane##7730##sim##1"  # the chassis the simulation has unless configured


def _required(variable: str) -> str:
    value = os.environ.get(variable, "")
    if not value or not os.path.isfile(value):
        raise pytest.UsageError(
            f"{variable} must name the built library file (got {value!r}); "
            "python/run-tests.sh BUILD_DIR sets it"
        )
    return value


def pytest_configure(config: pytest.Config) -> None:
    _required("QV7730TR_LIBRARY")
    _required("QV7730SIM_LIBRARY")


@pytest.fixture(scope="session")
def sim_library() -> str:
    return _required("QV7730SIM_LIBRARY")


@pytest.fixture
def sim(sim_library: str) -> Iterator[SimulatedChassis]:
    """The simulation registered in a registry tree of this test's own, with its own state
    folder; leaving it finalises the library before the environment is given back, so the
    buses are released in this test's folder."""
    with simulated_chassis(library=sim_library) as simulation:
        yield simulation


@pytest.fixture
def registry(sim: SimulatedChassis) -> Path:
    """The test's registry tree, which registers the simulation."""
    return sim.registry


@pytest.fixture(autouse=True)
def finalized() -> Iterator[None]:
    """Finalises the library after every test, also one without the simulation."""
    yield
    qv7730tr.finalize()
