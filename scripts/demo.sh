#!/bin/sh
# The routing demo: registers the simulated chassis in a registry stand-in below build/demo and
# runs tools/chassisroute/demo.txt with chassisroute, in one session. Needs no root and writes
# nothing outside build/demo. Usage: scripts/demo.sh [BUILD_FOLDER] (default build/linux-demo).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/linux-demo}
tool=$build/chassisroute
simulation=$build/libqv7730sim.so
for file in "$tool" "$simulation"; do
    if [ ! -f "$file" ]; then
        echo "demo: $file is missing; 'make demo' builds it" >&2
        exit 1
    fi
done
simulation=$(cd "$(dirname "$simulation")" && pwd)/$(basename "$simulation")

# A fresh registry stand-in and simulation state each time: the chassis starts at power-on.
demo=$top/build/demo
rm -rf "$demo/registry" "$demo/sim"
key="$demo/registry/SOFTWARE/PXISA/Services/System Modules/Quorvane/7730"
mkdir -p "$key" "$demo/sim"
printf '%s\n' "$simulation" >"$key/Library"

QV7730TR_REGISTRY_ROOT=$demo/registry
QV7730SIM_DIR=$demo/sim
export QV7730TR_REGISTRY_ROOT QV7730SIM_DIR
echo "\$ chassisroute --chassis 'Quorvane##7730##sim##1' run tools/chassisroute/demo.txt"
exec "$tool" --chassis 'Quorvane##7730##sim##1' run "$top/tools/chassisroute/demo.txt"
