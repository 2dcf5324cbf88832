#!/bin/sh
# Runs the binding's tests against the libraries of a native build folder (default build/linux)
# with Debian's interpreter and pytest. Fails when no test ran (pytest's exit code 5).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/linux}" && pwd)
[ $# -gt 0 ] && shift
export QV7730TR_LIBRARY="$build/libqv7730tr.so"
export QV7730SIM_LIBRARY="$build/libqv7730sim.so"
export CHASSISROUTED="$build/chassisrouted" # for the service client's tests
export PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 -m pytest -q "$here/tests" "$@"
