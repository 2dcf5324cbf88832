"""Run by check-wheel.sh in a virtual environment that has the wheel installed: the package and
its metadata are the wheel's, and it drives the simulated chassis of an installed tree.
Usage: use_wheel.py VERSION LIBRARY_FOLDER"""

import os
import sys
from importlib import metadata
from pathlib import Path

import qv7730tr
from qv7730tr.sim import simulated_chassis

version, libdir = sys.argv[1], sys.argv[2]
package = Path(qv7730tr.__file__).resolve().parent
assert package.is_relative_to(Path(sys.prefix).resolve()), package  # not the tree
assert (package / "py.typed").is_file()
assert qv7730tr.__version__ == version, qv7730tr.__version__
info = metadata.metadata("qv7730tr")
assert info["Version"] == version, info["Version"]
assert info["Requires-Python"] == ">=3.9", info["Requires-Python"]
classifiers = info.get_all("Classifier") or []
assert "Typing :: Typed" in classifiers and "Programming Language :: Python :: 3.9" in classifiers
assert info["License"], "no licence in the metadata"

assert qv7730tr.find_library() == "libqv7730tr.so.1"  # by its SONAME, through LD_LIBRARY_PATH
with simulated_chassis() as sim, qv7730tr.Chassis(sim.name) as chassis:
    assert sim.path == os.path.join(libdir, "qv7730tr", "libqv7730sim.so"), sim.path
    chassis.set_route(source=1, destination=2, line=5)
    sim.power_cycle()
    assert sim.routes() == set()
    chassis.notify_power_resume()
    assert sim.routes() == {(1, 2, 5, 0)}, sim.routes()
print(f"the wheel ran under Python {sys.version.split()[0]} from {package}")
