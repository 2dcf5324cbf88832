#!/bin/sh
# Runs clang-tidy-14 with the tree's .clang-tidy on every source file of the library, the tools
# and the simulation (qv7730tr/, tools/, sim/, their tests included) that the compilation
# database of BUILD_FOLDER (default build/linux, the linux preset) compiles; fails on the first
# finding. JOBS (default 6) files at a time.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/linux}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: $build/compile_commands.json is missing; configure with the linux preset" >&2
    exit 1
fi
files=$(sed -n 's#^ *"file": "\('"$here"'/\(qv7730tr\|tools\|sim\)/[^"]*\.cpp\)",\{0,1\}$#\1#p' \
    "$build/compile_commands.json" | sort -u)
if [ -z "$files" ]; then
    echo "tidy: no source of the library, tools or simulation in $build/compile_commands.json" >&2
    exit 1
fi
count=$(echo "$files" | wc -l)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
echo "$files" | xargs -P "${JOBS:-6}" -n 1 clang-tidy-14 -p "$build" --quiet >"$log" 2>&1 ||
    status=$?
# Each file's count of (mostly system) warnings that the filter hid says nothing.
grep -v '^[0-9]* warnings\{0,1\} generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "tidy: clang-tidy-14 reports findings (see above)" >&2
    exit 1
fi
echo "tidy: $count files of the library, tools and simulation clean"
