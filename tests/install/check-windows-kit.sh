#!/bin/sh
# Links a small C host against the import library of the Windows host kit and runs it
# under Wine against the simulated module registered in the real (Wine) registry.
set -eu
build=$1
source=$2
wine="$source/scripts/wine-run.sh"
work=$(mktemp -d)
manufacturer="KitTest$$"
key="HKLM\\SOFTWARE\\PXISA\\Services\\System Modules\\$manufacturer"
cleanup() {
    "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

kit=$(find "$build" -maxdepth 1 -type d -name 'qv7730tr-*-windows-x64' | head -n 1)
if [ ! -f "$kit/qv7730tr.lib" ]; then
    echo "the Windows host kit is missing from $build: build the windows_kit target"
    exit 1
fi
x86_64-w64-mingw32-gcc-posix -Wall -Werror -I"$kit" -o "$work/host.exe" \
    "$source/tests/install/consumer/consumer.c" "$kit/qv7730tr.lib" -static
cp "$kit/qv7730tr.dll" "$work/"

mkdir -p "$work/sim"
printf '%s\t7730\tkit\t1\n' "$manufacturer" >"$work/sim/chassis.cfg"
if ! registered=$("$wine" reg add "$key\\7730" /v Library /t REG_SZ \
    /d "$(windows_path "$build/qv7730sim.dll")" /f 2>&1); then
    echo "registering the simulation failed: $registered"
    exit 1
fi
output=$(QV7730SIM_DIR=$(windows_path "$work/sim") "$wine" "$work/host.exe" \
    "$manufacturer##7730##kit##1" 2>/dev/null | tr -d '\r')
expected=$(printf 'open 0\nset 0\nbad -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE\nresume 0')
if [ "$output" != "$expected" ]; then
    echo "unexpected output of the host linked against the import library:"
    echo "$output"
    exit 1
fi
echo "a host linked against qv7730tr.lib ran under Wine"
