#!/bin/sh
# The Python binding as a user installs it from its wheel: builds the wheel as make package does,
# installs it into a fresh virtual environment of Debian's python3 (and of a Python 3.9 when the
# machine has one), and there uses it against an installed tree, which it finds by the library's
# SONAME, and its simulated module. Usage: check-wheel.sh BUILD_FOLDER SOURCE_FOLDER VERSION
set -eu
build=$1
source=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wheel=$(sh "$source/packaging/build-wheel.sh" "$work/dist")
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name libqv7730tr.so.1 | head -n 1)")

# The oldest Python the binding supports, when there is one: named by QV7730TR_OLDEST_PYTHON,
# on PATH, or a version that pyenv keeps.
oldest=""
for candidate in "${QV7730TR_OLDEST_PYTHON:-}" python3.9 \
    "$(pyenv root 2>/dev/null || true)"/versions/3.9*/bin/python3.9; do
    if [ -n "$candidate" ] && "$candidate" -c 'import sys, venv; assert sys.version_info[:2] == (3, 9)' \
        >/dev/null 2>&1; then
        oldest=$candidate
        break
    fi
done
if [ -z "$oldest" ]; then
    echo "no Python 3.9 on this machine: the wheel is tried with /usr/bin/python3 only"
fi

number=0
for python in /usr/bin/python3 $oldest; do
    number=$((number + 1))
    venv="$work/venv$number"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --no-index --no-deps --disable-pip-version-check \
        "$wheel"
    # Isolated (-I): neither the tree nor PYTHONPATH can stand in for the installed wheel.
    (cd "$work" && env -u QV7730TR_LIBRARY -u QV7730SIM_LIBRARY -u QV7730TR_REGISTRY_ROOT \
        -u QV7730SIM_DIR LD_LIBRARY_PATH="$libdir" \
        "$venv/bin/python" -I "$source/tests/install/use_wheel.py" "$version" "$libdir")
done
