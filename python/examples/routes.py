"""Routes on the simulated chassis: two routes, a refused one, a power loss and the resume.

Needs QV7730TR_REGISTRY_ROOT (the simulation registered), QV7730SIM_DIR and QV7730SIM_LIBRARY;
python/README.md shows how to set them."""

import ctypes
import os

import qv7730tr
from qv7730tr import Chassis, Route

simulation = ctypes.CDLL(os.environ["QV7730SIM_LIBRARY"])
simulation.QV7730Sim_PowerLoss.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
simulation.QV7730Sim_PowerLoss.restype = ctypes.c_int32
simulation.QV7730Sim_FormatView.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                            ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
simulation.QV7730Sim_FormatView.restype = ctypes.c_int32


def show(title: str) -> None:
    """The simulation's picture of what drives each line."""
    view = ctypes.create_string_buffer(4096)
    simulation.QV7730Sim_FormatView(b"sim", b"1", view, len(view), None)
    print(f"-- {title}")
    print(view.value.decode().rstrip("\n"))


with Chassis("Quorvane##7730##sim##1") as chassis:
    chassis.set_route(source=1, destination=2, line=5)
    chassis.set_route(Route(source=3, destination=2, line=2, mode=1))
    show("two routes")
    try:
        chassis.set_route(source=1, destination=3, line=7)
    except qv7730tr.InvalidRouteError as error:
        print(f"-- refused: {error.code} {error.name}")
        print(f"   {error}")
    simulation.QV7730Sim_PowerLoss(b"sim", b"1")
    show("after a power loss")
    chassis.notify_power_resume()
    show("after the resume")
