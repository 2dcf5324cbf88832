"""Routes on the simulated chassis: two routes, a refused one, a power cycle and the resume.

Finds the libraries as python/README.md describes (QV7730TR_LIBRARY and QV7730SIM_LIBRARY name
them in a build tree); registers the simulation in a temporary registry tree of its own."""

import qv7730tr
from qv7730tr import Chassis, Route
from qv7730tr.sim import SimulatedChassis, simulated_chassis


def show(sim: SimulatedChassis, title: str) -> None:
    """The simulation's picture of what drives each line."""
    print(f"-- {title}")
    print(sim.view().rstrip("\n"))


with simulated_chassis() as sim, Chassis(sim.name) as chassis:
    chassis.set_route(source=1, destination=2, line=5)
    chassis.set_route(Route(source=3, destination=2, line=2, mode=1))
    show(sim, "two routes")
    try:
        chassis.set_route(source=1, destination=3, line=7)
    except qv7730tr.InvalidRouteError as error:
        print(f"-- refused: {error.code} {error.name}")
        print(f"   {error}")
    sim.power_cycle()
    show(sim, "after a power cycle")
    chassis.notify_power_resume()
    show(sim, "after the resume")
