#!/bin/sh
# Run by check-debs.sh as root inside the throwaway root, never on a real machine: installs
# the packages of FOLDER/debs step by step, uses each as its users do, purges them all and
# compares the file system with the one before. Usage: debs-inside.sh FOLDER
set -eu
folder=$1
export DEBIAN_FRONTEND=noninteractive
step() { echo "check-debs: $*"; }
fail() {
    echo "check-debs: FAILED: $*" >&2
    exit 1
}
deb() { ls "$folder/debs/$1"_*.deb; }
install_debs() {
    apt-get install -y -q --no-install-recommends "$@" >"$folder/apt.log" 2>&1 ||
        { cat "$folder/apt.log"; fail "apt-get install $*"; }
}
# Every file and folder, without the ones the system keeps changing for itself: the package
# database, apt's lists and caches, logs, temporary and run-time folders.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /root -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
        -o -path /var/log \) -prune -o -print | sort
}
# Processes running a program of the packages (this root shares the machine's /proc).
daemons() {
    for process in /proc/[0-9]*; do
        case $(readlink "$process/exe" 2>/dev/null || true) in
            /usr/sbin/chassisrouted* | /usr/bin/chassisroute*) echo "${process#/proc/}" ;;
        esac
    done
}
# The split, read from the packages themselves: the simulation is loaded into the processes of
# its hosts, so it has a package of its own (Multi-Arch: same, as the library) and its header a
# -dev; the programs, used from outside, are Multi-Arch: foreign.
step "the split: which package holds which file, and the Multi-Arch fields"
built=$(for file in "$folder"/debs/*.deb; do basename "$file" | sed 's/_.*//'; done)
for package in $built; do
    dpkg-deb --fsys-tarfile "$(deb "$package")" | tar -t | sed 's|^\./|/|' >"$folder/$package.files"
    multiarch=$(dpkg-deb -f "$(deb "$package")" Multi-Arch)
    case $package in
        libqv7730tr1 | libqv7730tr-dev | qv7730tr-sim | qv7730tr-sim-dev) want=same ;;
        qv7730tr-tools | chassisrouted) want=foreign ;;
        *) want=no ;; # no field (python3-qv7730tr, all): its interpreter's machine decides
    esac
    [ "$multiarch" = "$want" ] || fail "$package has Multi-Arch '$multiarch', not '$want'"
done
while read -r pattern owner; do
    holders=$(for package in $built; do
        grep -qE "$pattern" "$folder/$package.files" && echo "$package"
    done | tr '\n' ' ')
    [ "$holders" = "$owner " ] || fail "$pattern is in '${holders% }', not only in $owner"
done <<'FILES'
^/usr/lib/[^/]+/qv7730tr/libqv7730sim\.so$ qv7730tr-sim
^/usr/share/doc/qv7730tr-sim/qv7730sim\.md(\.gz)?$ qv7730tr-sim
^/usr/include/qv7730sim\.h$ qv7730tr-sim-dev
^/usr/bin/chassisroute$ qv7730tr-tools
^/usr/share/bash-completion/completions/chassisroute$ qv7730tr-tools
^/usr/lib/[^/]+/libqv7730tr\.so\.1$ libqv7730tr1
^/usr/include/qv7730tr\.h$ libqv7730tr-dev
FILES
for package in qv7730tr-tools python3-qv7730tr; do
    dpkg-deb -f "$(deb "$package")" Recommends | grep -qE '(^|, )qv7730tr-sim(,|$| )' ||
        fail "$package does not recommend qv7730tr-sim"
done

# A manual page as a user reads it, installed and clean: man --warnings says nothing, and the
# page names itself with its summary and has its EXAMPLES.
# usage: manual SECTION NAME SUMMARY
manual() {
    page=$(MANWIDTH=100 man --warnings "$1" "$2" 2>"$folder/man.warnings" | tr -s ' ') ||
        fail "man $1 $2 shows no page: $(cat "$folder/man.warnings")"
    [ ! -s "$folder/man.warnings" ] || fail "man --warnings $1 $2: $(cat "$folder/man.warnings")"
    printf '%s\n' "$page" | grep -qF "$2 - $3" || fail "man $1 $2 has no NAME '$2 - $3': $page"
    printf '%s\n' "$page" | grep -qx 'EXAMPLES' || fail "man $1 $2 has no EXAMPLES"
}
snapshot >"$folder/before"
chassis='Quorvane##7730##sim##1'
export QV7730SIM_DIR="$folder/sim"
mkdir -p "$QV7730SIM_DIR"

step "the library, the tools and the simulation"
install_debs "$(deb libqv7730tr1)" "$(deb qv7730tr-tools)" "$(deb qv7730tr-sim)"
if dpkg -s chassisrouted >/dev/null 2>&1; then
    fail "installing the tools installed the service"
fi
if dpkg -L libqv7730tr1 qv7730tr-tools qv7730tr-sim | grep -q systemd; then
    fail "the library, the tools or the simulation carry a systemd unit"
fi
if [ -n "$(daemons)" ]; then
    fail "installing the tools started the processes $(daemons)"
fi
chassisroute --version >"$folder/version" 2>&1 || fail "chassisroute --version"
step "chassisroute --version: $(cat "$folder/version")"
[ -f /usr/share/bash-completion/completions/chassisroute ] ||
    fail "chassisroute's bash completion is missing"
manual 1 chassisroute 'set, clear and restore the trigger routes of a 7730 chassis'
[ -d /etc/qv7730tr/registry ] || fail "/etc/qv7730tr/registry is missing"
# The simulation registered where the library looks by default, as an administrator does.
simulation=$(dpkg -L qv7730tr-sim | grep '/qv7730tr/libqv7730sim\.so$')
key="/etc/qv7730tr/registry/SOFTWARE/PXISA/Services/System Modules/Quorvane/7730"
mkdir -p "$key"
printf '%s' "$simulation" >"$key/Library"
output=$(printf 'set 1:5>2:5\nshow\n' | chassisroute --chassis "$chassis" run - 2>&1) ||
    fail "chassisroute run: $output"
printf '%s\n' "$output" | grep -qxF 'bridge 1-2  .   .   .   .   .   v   .   .' ||
    fail "chassisroute did not set the route: $output"

step "the development files: a C consumer with pkg-config, one with CMake, the simulation's header"
install_debs "$(deb libqv7730tr-dev)" "$(deb qv7730tr-sim-dev)"
printf '#include <qv7730sim.h>\nint main(void) { return qv7730simSuccess; }\n' |
    cc -Wall -Wextra -Werror -x c -o "$folder/sim-header" - || fail "qv7730sim.h does not compile"
# The prefix /usr written out: pkg-config drops the system's folders from the flags.
flags=$(pkg-config --cflags --libs qv7730tr | sed 's/ *$//')
[ "$flags" = "-lqv7730tr" ] || fail "pkg-config --cflags --libs gives '$flags'"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$folder/pkg-config-consumer" "$folder/consumer/consumer.c" \
    $(pkg-config --cflags --libs qv7730tr)
if ! { cmake -S "$folder/consumer" -B "$folder/cmake-consumer" &&
    cmake --build "$folder/cmake-consumer"; } >"$folder/cmake.log" 2>&1; then
    cat "$folder/cmake.log"
    fail "the CMake consumer did not build"
fi
expected=$(printf 'open 0\nset 0\nbad -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE\nresume 0')
for consumer in "$folder/pkg-config-consumer" "$folder/cmake-consumer/consumer"; do
    output=$("$consumer" "$chassis" 2>/dev/null) || true
    [ "$output" = "$expected" ] || fail "$consumer printed: $output"
done

step "the Python binding, with qv7730tr.sim"
install_debs "$(deb python3-qv7730tr)"
(cd / && python3 -I - 2>/dev/null) <<'PYTHON' || fail "the Python binding"
import qv7730tr
from qv7730tr.sim import simulated_chassis

assert qv7730tr.__file__.startswith("/usr/lib/python3/dist-packages/"), qv7730tr.__file__
with simulated_chassis() as sim, qv7730tr.Chassis(sim.name) as chassis:
    assert sim.path.endswith("/qv7730tr/libqv7730sim.so"), sim.path
    chassis.set_route(source=3, destination=2, line=2, mode=1)
    sim.power_cycle()
    chassis.notify_power_resume()
    assert sim.routes() == {(3, 2, 2, 1)}, sim.routes()
PYTHON

if ls "$folder"/debs/chassisrouted_*.deb >/dev/null 2>&1; then
    step "the service"
    install_debs "$(deb chassisrouted)"
    unit=$(dpkg -L chassisrouted | grep '/systemd/system/chassisrouted\.service$') ||
        fail "the service package has no unit"
    [ -f "$unit" ] || fail "$unit is missing"
    [ -L /etc/systemd/system/multi-user.target.wants/chassisrouted.service ] ||
        fail "the unit is not enabled"
    getent passwd qv7730tr >/dev/null || fail "no system user qv7730tr"
    getent group qv7730tr >/dev/null || fail "no group qv7730tr"
    chassisrouted --version >/dev/null || fail "chassisrouted --version"
    manual 8 chassisrouted 'the service that owns each 7730 chassis and its trigger routes'
    manual 5 chassisrouted.json 'the configuration of chassisrouted'
    # Every manual the unit's Documentation= names is installed.
    documentation=$(sed -n 's/^Documentation=//p' "$unit")
    [ -n "$documentation" ] || fail "the unit names no Documentation="
    for entry in $documentation; do
        case $entry in
            man:*\(*\))
                name=${entry#man:}
                section=${name#*\(}
                man -w "${section%\)}" "${name%%\(*}" >/dev/null 2>&1 ||
                    fail "the unit's Documentation= names $entry, which is not installed"
                ;;
            file://*) [ -f "${entry#file://}" ] || fail "the unit's Documentation= names $entry, which is not installed" ;;
            *) fail "the unit's Documentation= names $entry, not an installed manual" ;;
        esac
    done
    step "the manuals chassisrouted(8) and chassisrouted.json(5) read clean; Documentation=$documentation installed"
    step "the unit $unit is in place and enabled; the user and group qv7730tr exist"
    # The program itself, briefly, on a socket of its own and without TCP.
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/no-bus" chassisrouted --state-dir "$folder/state" \
        --socket "$folder/service.sock" --listen none >"$folder/service.out" 2>&1 &
    service=$!
    for _ in $(seq 100); do
        grep -q '^chassisrouted .* listening on ' "$folder/service.out" && break
        sleep 0.1
    done
    grep -q '^chassisrouted .* listening on ' "$folder/service.out" ||
        { kill "$service"; fail "chassisrouted did not start: $(cat "$folder/service.out")"; }
    through() { chassisroute --service "$folder/service.sock" --chassis "$chassis" "$@"; }
    through --client check set '3:2>2:2' >/dev/null || { kill "$service"; fail "a set through the service"; }
    routes=$(through routes) || { kill "$service"; fail "routes through the service"; }
    kill -TERM "$service"
    wait "$service" || fail "chassisrouted ended with status $?: $(cat "$folder/service.out")"
    printf '%s\n' "$routes" | grep -q 'route 3:2>2:2 mode 0  check' ||
        fail "the service does not list the route: $routes"
    step "chassisrouted served a set and its routes over its socket and stopped at SIGTERM"
fi

step "purging every package"
rm -r "/etc/qv7730tr/registry/SOFTWARE"  # the administrator's registration, not a package's
ours=$(dpkg-query -W -f '${Package}\n' | grep -E '^(libqv7730tr|qv7730tr-|python3-qv7730tr|chassisrouted)' | tr '\n' ' ')
# shellcheck disable=SC2086
apt-get purge -y -q $ours >"$folder/apt.log" 2>&1 || { cat "$folder/apt.log"; fail "apt-get purge"; }
left=$(dpkg-query -W -f '${Package} ${Status}\n' | grep -E '^(libqv7730tr|qv7730tr-|python3-qv7730tr|chassisrouted) ' || true)
[ -z "$left" ] || fail "still known to dpkg: $left"
snapshot >"$folder/after"
# The account tools keep a backup of the files they edit.
added=$(comm -13 "$folder/before" "$folder/after" | grep -vE '^/etc/(passwd|group|shadow|gshadow)-$' || true)
removed=$(comm -23 "$folder/before" "$folder/after")
[ -z "$added" ] || fail "left behind: $added"
[ -z "$removed" ] || fail "removed what was there before: $removed"
if getent passwd qv7730tr >/dev/null; then
    step "kept, as Debian keeps a package's system account: the user and group qv7730tr"
fi
step "passed: $ours"
