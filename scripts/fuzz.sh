#!/bin/sh
# fuzz.sh - runs the libFuzzer targets of a fuzz build (the linux-fuzz preset). "short", for the
# test run, gives each target a few seconds on a copy of its seed corpus in a temporary folder,
# so the repository stays clean; "long", for make fuzz, runs all targets side by side for
# FUZZ_SECONDS (default 600) each, on a corpus kept in the build folder. A target that finds
# something fails the run, and the input that did it is named.
# usage: scripts/fuzz.sh short|long [build folder, default build/linux-fuzz]
set -eu

mode=${1:-short}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/linux-fuzz}
targets="jsonReader jsonWriter chassisName utf8Path routeRequests traceLine serviceRequests"

case $mode in
short)
    seconds=${FUZZ_SECONDS:-5}
    runs=${FUZZ_RUNS:-200000}
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv7730tr-fuzz.XXXXXX")
    ;;
long)
    seconds=${FUZZ_SECONDS:-600}
    runs=${FUZZ_RUNS:--1}
    work=$build/fuzz-runs
    mkdir -p "$work"
    ;;
*)
    echo "usage: $0 short|long [build folder]" >&2
    exit 2
    ;;
esac

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# Runs one target; its log and anything it finds stay in $work.
run_target() {
    target=$1
    program=$build/qv7730tr_fuzz_$target
    seeds=$root/fuzz/corpus/$target
    if [ "$mode" = short ]; then
        corpus=$work/corpus-$target
    else
        corpus=$build/fuzz-corpus/$target
    fi
    mkdir -p "$corpus" "$work/findings-$target"
    cp "$seeds"/* "$corpus"/
    dictionary=""
    if [ -f "$root/fuzz/$target.dict" ]; then
        dictionary="-dict=$root/fuzz/$target.dict"
    fi
    # shellcheck disable=SC2086
    "$program" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/findings-$target/" $dictionary \
        "$corpus" >"$work/$target.log" 2>&1
}

report() {
    target=$1
    result=$2
    log=$work/$target.log
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    if [ "$result" -eq 0 ]; then
        echo "fuzz: $target: ${executed:-?} runs, ${speed:-?}/s, ${coverage:-cov: ?}: nothing found"
        return 0
    fi
    echo "fuzz: $target FAILED (exit $result); its log: $log" >&2
    grep -E 'fuzz check failed|ERROR: |SUMMARY: |runtime error' "$log" | head -n 5 >&2 || true
    for finding in "$work/findings-$target"/*; do
        [ -e "$finding" ] && echo "fuzz: $target: failing input $finding" >&2
    done
    return 1
}

for target in $targets; do
    if [ ! -x "$build/qv7730tr_fuzz_$target" ]; then
        echo "fuzz: $build/qv7730tr_fuzz_$target is missing: build the linux-fuzz preset first" >&2
        exit 1
    fi
done

failed=0
if [ "$mode" = short ]; then
    for target in $targets; do
        result=0
        run_target "$target" || result=$?
        report "$target" "$result" || failed=1
    done
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    fi
else
    pids=""
    for target in $targets; do
        run_target "$target" &
        pids="$pids $!"
    done
    set -- $pids
    for target in $targets; do
        result=0
        wait "$1" || result=$?
        shift
        report "$target" "$result" || failed=1
    done
fi
exit "$failed"
