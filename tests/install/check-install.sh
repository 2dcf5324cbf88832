#!/bin/sh
# Installs a build into a temporary prefix as `cmake --install --prefix` does and uses it as a
# user would: builds the consumer twice (the CMake package and pkg-config) and the README's C
# example, runs them against the installed simulated module, then moves the prefix and runs the
# installed chassisroute, which finds the installed library through its relative run path,
# without LD_LIBRARY_PATH.
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$1"
    exit 1
}
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$work/prefix" >/dev/null
library=$(find "$work/prefix" -name libqv7730tr.so.1 | head -n 1)
libdir=$(dirname "$library")
if [ ! -f "$libdir/qv7730tr/libqv7730sim.so" ]; then
    fail "the simulated module is not in $libdir/qv7730tr/"
fi

cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
pc() { PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config "$@" qv7730tr; }
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$work/pkg-config-consumer" \
    "$source/tests/install/consumer/consumer.c" $(pc --cflags --libs)
# The README's C example, as a user copies it.
sed -n '/^### C$/,/^### /p' "$source/README.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' \
    >"$work/example.c"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$work/example" "$work/example.c" $(pc --cflags --libs)

QV7730TR_REGISTRY_ROOT="$work/registry"
QV7730SIM_DIR="$work/sim"
export QV7730TR_REGISTRY_ROOT QV7730SIM_DIR
key="$QV7730TR_REGISTRY_ROOT/SOFTWARE/PXISA/Services/System Modules/Quorvane/7730"
mkdir -p "$key" "$QV7730SIM_DIR"
register() { printf '%s' "$1/qv7730tr/libqv7730sim.so" >"$key/Library"; }
register "$libdir"

expected=$(printf 'open 0\nset 0\nbad -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE\nresume 0')
for consumer in "$work/cmake-consumer/consumer" "$work/pkg-config-consumer"; do
    output=$(LD_LIBRARY_PATH="$libdir" "$consumer" 'Quorvane##7730##sim##1' 2>/dev/null)
    if [ "$output" != "$expected" ]; then
        printf 'unexpected output of %s:\n%s\n' "$consumer" "$output"
        exit 1
    fi
done
if ! output=$(LD_LIBRARY_PATH="$libdir" "$work/example" 2>&1) || [ -n "$output" ]; then
    printf "the README's C example failed:\n%s\n" "$output"
    exit 1
fi

# Moved, the tree still works: the run path is relative, and so is the pkg-config file.
mv "$work/prefix" "$work/moved"
libdir=$(printf '%s' "$libdir" | sed "s|^$work/prefix|$work/moved|")
register "$libdir"
runpath=$(readelf -d "$work/moved/bin/chassisroute" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
    '$ORIGIN/'*) ;;
    *) fail "the installed chassisroute's run path is '$runpath', not relative to its folder" ;;
esac
output=$(printf 'set 1:5>2:5\nshow\n' |
    "$work/moved/bin/chassisroute" --chassis 'Quorvane##7730##sim##1' run - 2>&1) ||
    fail "the installed chassisroute failed: $output"
for line in 'route 1:5>2:5 mode 0 set' 'bridge 1-2  .   .   .   .   .   v   .   .'; do
    if ! printf '%s\n' "$output" | grep -qxF "$line"; then
        printf "the installed chassisroute did not print '%s':\n%s\n" "$line" "$output"
        exit 1
    fi
done
includedir=$(pc --variable=includedir)
if [ "$(cd "$includedir" && pwd)" != "$work/moved/include" ]; then
    fail "the moved pkg-config file names $includedir"
fi
echo "the installed tree built three hosts; moved, its chassisroute ran without LD_LIBRARY_PATH"
