"""qv7730tr.sim, the simulated chassis for users' own tests: where it finds the simulation, the
temporary registry and state folder it sets up and gives back, its control calls."""

import os
from pathlib import Path

import pytest

import qv7730tr
from qv7730tr import sim as simulation
from qv7730tr.sim import SimulationError, simulated_chassis


def test_the_simulation_is_searched_for_in_order(tmp_path, monkeypatch):
    built = Path(os.environ["QV7730SIM_LIBRARY"]).resolve()
    explicit = tmp_path / "explicit.so"
    assert simulation.find_simulation(explicit) == str(explicit)
    assert simulation.find_simulation() == str(built)  # QV7730SIM_LIBRARY
    monkeypatch.setenv("QV7730SIM_LIBRARY", "")
    # As built: beside the routing library the binding loaded (found through the loader).
    assert simulation.find_simulation() == str(built.parent / "libqv7730sim.so")
    # As installed: in the folder qv7730tr/ beside it, before the folder itself.
    installed = tmp_path / "lib"
    (installed / "qv7730tr").mkdir(parents=True)
    for path in (installed / "qv7730tr" / "libqv7730sim.so", installed / "libqv7730sim.so"):
        path.write_bytes(b"")
    monkeypatch.setattr(simulation, "_loaded_file", lambda cdll: str(installed / "libqv7730tr.so.1"))
    assert simulation.find_simulation() == str(installed / "qv7730tr" / "libqv7730sim.so")
    (installed / "qv7730tr" / "libqv7730sim.so").unlink()
    assert simulation.find_simulation() == str(installed / "libqv7730sim.so")
    (installed / "libqv7730sim.so").unlink()
    assert simulation.find_simulation() == "libqv7730sim.so"  # the loader's search


def test_the_loaded_routing_library_is_named_by_the_loader():
    loaded = simulation._loaded_file(qv7730tr._library.library().cdll)
    assert loaded is not None
    assert Path(loaded).resolve() == Path(os.environ["QV7730TR_LIBRARY"]).resolve()


def test_a_simulated_chassis_lives_in_temporary_files_and_gives_the_environment_back(
        monkeypatch, sim_library):
    monkeypatch.setenv("QV7730TR_REGISTRY_ROOT", "/nonexistent/registry")
    monkeypatch.delenv("QV7730SIM_DIR", raising=False)
    names = ["Quorvane##7730##sim##1", "Quorvane##7730##sim##2", "Other##7731##a##b"]
    with simulated_chassis(*names, library=sim_library) as sim:
        registry, folder = sim.registry, sim.folder
        assert os.environ["QV7730TR_REGISTRY_ROOT"] == str(registry)
        assert sim.state_folder() == str(folder)
        key = registry / "SOFTWARE" / "PXISA" / "Services" / "System Modules"
        assert (key / "Other" / "7731" / "Library").read_text() == sim.path
        assert sim.name == names[0] and sim.names == names
        chassis = qv7730tr.Chassis(names[2])
        chassis.set_route(source=2, destination=3, line=3, mode=1)
        assert sim.routes(names[2]) == {(2, 3, 3, 1)}
        assert sim.routes(("a", "b")) == {(2, 3, 3, 1)}  # the module identifiers name it too
        assert sim.routes() == set()  # the first chassis
        sim.power_cycle(names[2])
        assert sim.routes(names[2]) == set()
        assert sim.device_state(names[2]).powerLosses == 1
    assert chassis.closed  # leaving finalised the library
    assert os.environ["QV7730TR_REGISTRY_ROOT"] == "/nonexistent/registry"
    assert "QV7730SIM_DIR" not in os.environ
    assert not registry.exists() and not folder.exists()


def test_faults_the_log_and_refused_calls(sim):
    with qv7730tr.Chassis(sim.name) as chassis:
        sim.clear_log()
        sim.arm_fault(-52020, nth=2)
        with pytest.raises(qv7730tr.BusFailureError):
            chassis.set_route(source=1, destination=2, line=5)
        assert [write.result for write in sim.writes()] == [0, -52020]
        assert "WriteWord addr 0x5A" in sim.log()
        assert sim.view().startswith("chassis Quorvane##7730##sim##1\n")
    with pytest.raises(SimulationError) as refused:
        sim.power_cycle("Quorvane##7730##nobody##9")
    assert (refused.value.function, refused.value.code) == ("QV7730Sim_PowerLoss", -52006)
    with pytest.raises(ValueError, match="four fields"):
        sim.routes("Quorvane##7730")


def test_a_library_that_is_not_the_simulation_is_refused():
    with pytest.raises(qv7730tr.LibraryLoadError, match="is not the simulation"):
        simulation.Simulation(os.environ["QV7730TR_LIBRARY"])
