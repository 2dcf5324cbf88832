#!/bin/sh
# Installs a build into a temporary prefix, builds a tiny consumer against it twice (the CMake
# package and pkg-config) and runs both against the installed simulated module.
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
library=$(find "$work/prefix" -name libqv7730tr.so | head -n 1)
libdir=$(dirname "$library")

cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
# shellcheck disable=SC2046
cc -o "$work/pkg-config-consumer" "$source/tests/install/consumer/consumer.c" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qv7730tr)

QV7730TR_REGISTRY_ROOT="$work/registry"
QV7730SIM_DIR="$work/sim"
export QV7730TR_REGISTRY_ROOT QV7730SIM_DIR
key="$QV7730TR_REGISTRY_ROOT/SOFTWARE/PXISA/Services/System Modules/Quorvane/7730"
mkdir -p "$key" "$QV7730SIM_DIR"
printf '%s' "$(find "$work/prefix" -name libqv7730sim.so | head -n 1)" >"$key/Library"

expected=$(printf 'open 0\nset 0\nbad -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE\nresume 0')
for consumer in "$work/cmake-consumer/consumer" "$work/pkg-config-consumer"; do
    output=$(LD_LIBRARY_PATH="$libdir" "$consumer" 'Quorvane##7730##sim##1' 2>/dev/null)
    if [ "$output" != "$expected" ]; then
        echo "unexpected output of $consumer:"
        echo "$output"
        exit 1
    fi
done
echo "the CMake and pkg-config consumers ran against the installed tree"
