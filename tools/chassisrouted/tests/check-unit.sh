#!/bin/sh
# Checks the systemd unit as installed (its install paths filled in): systemd-analyze verify on a
# copy whose ExecStart names the built program, any output failing; systemd-analyze security
# --offline=yes with an exposure of 2.0 at most; and no PrivateUsers=, which would hide the
# clients' uids that the service reads from its socket.
# usage: check-unit.sh UNIT PROGRAM
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/chassisrouted-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
if grep -q '@[A-Z_]*@' "$1"; then
    echo "$1 is not the unit as installed: its paths are not filled in"
    exit 1
fi
if grep -q '^PrivateUsers=' "$1"; then
    echo "$1 sets PrivateUsers=: the service would see no client's uid"
    exit 1
fi

mkdir "$work/verify" "$work/installed"
sed "s|^ExecStart=.*|ExecStart=$2|" "$1" >"$work/verify/chassisrouted.service"
output=$(systemd-analyze verify --man=no "$work/verify/chassisrouted.service" 2>&1) || {
    printf '%s\n' "$output"
    exit 1
}
if [ -n "$output" ]; then
    printf '%s\n' "$output"
    exit 1
fi
echo "systemd-analyze verify: no findings"

cp "$1" "$work/installed/chassisrouted.service"
output=$(systemd-analyze security --offline=yes --threshold=20 --no-pager \
    "$work/installed/chassisrouted.service" 2>&1) || {
    printf '%s\n' "$output"
    echo "systemd-analyze security: the exposure is above 2.0"
    exit 1
}
printf '%s\n' "$output" | grep 'Overall exposure level'
