#!/bin/sh
# The Windows kit as a user gets it: unpacks its zip into an empty folder, checks what it holds
# and what its binaries' resources say, builds two C hosts against the kit alone (the consumer
# and the C example of the kit's README), registers the kit's simulated module in Wine's registry
# and runs the hosts and the kit's chassisroute.exe under Wine.
# Usage: check-windows-kit.sh ZIP SOURCE_FOLDER PROGRAM... (PROGRAM: the programs the kit must
# carry besides the DLLs).
set -eu
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
shift 2
wine="$source/scripts/wine-run.sh"
work=$(mktemp -d)
manufacturer="KitTest$$"
chassis="$manufacturer##7730##kit##1"
key="HKLM\\SOFTWARE\\PXISA\\Services\\System Modules\\$manufacturer"
cleanup() {
    "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
fail() {
    echo "$1"
    exit 1
}

if [ ! -f "$zip" ]; then
    fail "the Windows kit $zip is missing: make kit builds it"
fi
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
kit="$work/unpacked/$(basename "$zip" .zip)"
expected=$(printf '%s\n' LICENSE README.txt qv7730sim.dll qv7730tr.def qv7730tr.dll qv7730tr.h \
    qv7730tr.lib qv7730tr_codes.h "$@" | sort)
actual=$(cd "$work/unpacked" && find . -type f | sed "s|^\./$(basename "$kit")/||" | sort)
if [ "$actual" != "$expected" ]; then
    printf 'the kit holds:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    exit 1
fi
# The Release build, stripped: no debug sections, no symbol table.
for binary in "$kit"/*.dll "$kit"/*.exe; do
    if x86_64-w64-mingw32-objdump -h "$binary" | grep -q '\.debug'; then
        fail "$(basename "$binary") carries debug sections"
    fi
    if [ -n "$(x86_64-w64-mingw32-nm "$binary" 2>/dev/null | head -n 1)" ]; then
        fail "$(basename "$binary") is not stripped"
    fi
done

# What the kit's binaries say about themselves (before the hosts below join them), and its licence.
version=$(basename "$kit" | sed 's/^qv7730tr-\(.*\)-windows-x64$/\1/')
if ! resources=$(/usr/bin/python3 "$source/tests/check-resources.py" "$version" "$kit"/*.dll \
    "$kit"/*.exe 2>&1); then
    fail "the kit's binaries do not say what they are: $resources"
fi
if ! cmp -s "$kit/LICENSE" "$source/LICENSE"; then
    fail "the kit's LICENSE is not the tree's"
fi

# The README's C example, as a user copies it out of the kit, on this test's chassis.
sed -n '/^```c$/,/^```$/p' "$kit/README.txt" | sed '1d;$d' |
    sed "s/Quorvane##7730##sim##1/$chassis/" >"$work/example.c"
if [ ! -s "$work/example.c" ]; then
    fail "the kit's README has no C example"
fi
for host in consumer example; do
    case $host in
        consumer) file="$source/tests/install/consumer/consumer.c" ;;
        example) file="$work/example.c" ;;
    esac
    # Beside the kit's DLL, as a user runs them.
    x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror -I"$kit" -o "$kit/$host.exe" "$file" \
        "$kit/qv7730tr.lib" -static
done

mkdir -p "$work/sim"
printf '%s\t7730\tkit\t1\n' "$manufacturer" >"$work/sim/chassis.cfg"
if ! registered=$("$wine" reg add "$key\\7730" /v Library /t REG_SZ \
    /d "$(windows_path "$kit/qv7730sim.dll")" /f /reg:64 2>&1); then
    fail "registering the kit's simulation failed: $registered"
fi
QV7730SIM_DIR=$(windows_path "$work/sim")
export QV7730SIM_DIR

output=$("$wine" "$kit/consumer.exe" "$chassis" 2>/dev/null | tr -d '\r')
expected=$(printf 'open 0\nset 0\nbad -313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE\nresume 0')
if [ "$output" != "$expected" ]; then
    printf 'unexpected output of the consumer built against the kit:\n%s\n' "$output"
    exit 1
fi

status=0
"$wine" "$kit/example.exe" >"$work/example.out" 2>/dev/null || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/example.out" ]; then
    printf "the kit README's C example failed (exit status %s):\n" "$status"
    cat "$work/example.out"
    exit 1
fi

output=$(printf 'set 1:5>2:5\nshow\n' |
    "$wine" "$kit/chassisroute.exe" --chassis "$chassis" run - 2>&1 | tr -d '\r')
for line in 'route 1:5>2:5 mode 0 set' 'bridge 1-2  .   .   .   .   .   v   .   .'; do
    if ! printf '%s\n' "$output" | grep -qxF "$line"; then
        printf "the kit's chassisroute.exe did not print '%s':\n%s\n" "$line" "$output"
        exit 1
    fi
done
if [ -f "$kit/chassisrouted.exe" ]; then
    output=$("$wine" "$kit/chassisrouted.exe" --version 2>&1 | tr -d '\r')
    if [ "$output" != "chassisrouted $version" ]; then
        fail "the kit's chassisrouted.exe --version printed: $output"
    fi
fi
echo "the unpacked kit built two hosts, and they and its chassisroute.exe ran under Wine"
