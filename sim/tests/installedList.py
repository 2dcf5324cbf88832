"""installedList.py LIBRARY - the chassis list beside the library: a copy of the simulation with
qv7730sim.cfg beside it serves that list while its state folder has no chassis.cfg, a
chassis.cfg of the state folder takes its place, a malformed one fails every call with -52008,
and without either the default chassis is served. Exits 0 when every check holds."""

import ctypes
import os
import shutil
import sys
import tempfile


def counts(library):
    """The module counts of the default chassis's and the installed list's maker and model."""
    found = {}
    for manufacturer in (b"Quorvane", b"qv7730sim"):
        count = ctypes.c_uint32(0)
        code = library.PXISA_SystemModule_GetCount(manufacturer, b"7730", ctypes.byref(count))
        found[manufacturer.decode()] = (code, count.value)
    return found


def check(what, got, expected):
    if got != expected:
        print(f"{what}: {got}, expected {expected}")
        sys.exit(1)


def main():
    with tempfile.TemporaryDirectory() as work:
        installed = os.path.join(work, "bin")
        os.mkdir(installed)
        copy = os.path.join(installed, os.path.basename(sys.argv[1]))
        shutil.copy(sys.argv[1], copy)
        state = os.path.join(work, "state")
        os.mkdir(state)
        os.environ["QV7730SIM_DIR"] = state
        library = ctypes.CDLL(copy)
        library.PXISA_SystemModule_GetCount.restype = ctypes.c_int32

        check("without a list", counts(library), {"Quorvane": (0, 1), "qv7730sim": (0, 0)})
        listed = os.path.join(installed, "qv7730sim.cfg")
        with open(listed, "w", encoding="utf-8") as file:
            file.write("qv7730sim\t7730\tsim\t1\n")
        check("the installed list", counts(library), {"Quorvane": (0, 0), "qv7730sim": (0, 1)})
        with open(os.path.join(state, "chassis.cfg"), "w", encoding="utf-8") as file:
            file.write("Quorvane\t7730\tsim\t1\nQuorvane\t7730\tsim\t2\n")
        check("the state folder's list", counts(library), {"Quorvane": (0, 2), "qv7730sim": (0, 0)})
        os.remove(os.path.join(state, "chassis.cfg"))
        with open(listed, "w", encoding="utf-8") as file:
            file.write("qv7730sim\t7730\tsim\n")
        check("a malformed installed list", counts(library),
              {"Quorvane": (-52008, 0), "qv7730sim": (-52008, 0)})


if __name__ == "__main__":
    main()
