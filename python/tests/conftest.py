"""Fixtures: the built libraries (named by QV7730TR_LIBRARY and QV7730SIM_LIBRARY), and per
test a registry tree that registers the simulation and a simulation state folder of its own.

Both the routing library and the simulation read their environment variables on each use, so
a test's variables hold for the chassis it opens; the library is finalised after every test,
so no router or bus ownership outlives the test that made it."""

import os
from pathlib import Path
from typing import Iterator

import pytest

import qv7730tr
from simulation import Simulation

REGISTRY_KEY = ("SOFTWARE", "PXISA", "Services", "System Modules")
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


def register(root: Path, manufacturer: str, model: str, library: str) -> None:
    """Registers library as the system-module library of manufacturer and model."""
    key = root.joinpath(*REGISTRY_KEY, manufacturer, model)
    key.mkdir(parents=True, exist_ok=True)
    (key / "Library").write_text(library, encoding="utf-8")


@pytest.fixture
def registry(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, sim_library: str) -> Path:
    """An empty registry tree of this test's own, besides the simulation's entry."""
    root = tmp_path / "registry"
    register(root, "Quorvane", "7730", sim_library)
    monkeypatch.setenv("QV7730TR_REGISTRY_ROOT", str(root))
    return root


@pytest.fixture
def sim(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, registry: Path,
        sim_library: str) -> Simulation:
    monkeypatch.setenv("QV7730SIM_DIR", str(tmp_path / "sim"))
    return Simulation(sim_library)


@pytest.fixture(autouse=True)
def finalized(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    """Finalises the library after the test, before monkeypatch restores the environment:
    the buses are released in this test's simulation folder."""
    yield
    qv7730tr.finalize()
