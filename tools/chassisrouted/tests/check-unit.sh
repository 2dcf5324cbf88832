#!/bin/sh
# Checks the systemd unit with systemd-analyze verify on a copy whose ExecStart names the built
# program; any output fails.
# usage: check-unit.sh UNIT PROGRAM
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/chassisrouted-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=.*|ExecStart=$2|" "$1" >"$work/chassisrouted.service"
output=$(systemd-analyze verify --man=no "$work/chassisrouted.service" 2>&1) || {
    printf '%s\n' "$output"
    exit 1
}
if [ -n "$output" ]; then
    printf '%s\n' "$output"
    exit 1
fi
echo "systemd-analyze verify: no findings"
