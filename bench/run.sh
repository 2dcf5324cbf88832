#!/bin/sh
# run.sh BUILD_FOLDER - the benchmarks of `make bench` over a Release build: route requests
# against direct bus calls and from several threads, sessions (growth, requests beside
# reopenings, the first opening against its least work), the trace facility, chassisrouted's
# figures beside their floors (sets, an allocation, changes of 8 steps) with its system calls
# per set and per change, and instructions per request under callgrind. Prints the ratio
# tables; Google Benchmark's full tables and JSON go to BUILD_FOLDER/bench-results/.
# QV7730TR_BENCH_REPETITIONS (default 7) and QV7730TR_BENCH_MIN_TIME (seconds per repetition,
# default 0.3) tune the run.
set -eu

build=${1:?usage: bench/run.sh BUILD_FOLDER}
repetitions=${QV7730TR_BENCH_REPETITIONS:-7}
min_time=${QV7730TR_BENCH_MIN_TIME:-0.3}
results=$build/bench-results
mkdir -p "$results"

run_benchmark() { # program name: runs it with repetitions, keeps its tables, prints its summary
    "$build/$1" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
        --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
        --benchmark_color=false --benchmark_out="$results/$2.json" --benchmark_out_format=json \
        >"$results/$2.txt"
    sed -n '/^Run on/,/^Load Average/p' "$results/$2.txt"
    sed -n "/^$3/,\$p" "$results/$2.txt"
}

echo "Machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo
echo "== Route requests (libqv7730tr.so over the bus stand-in), $repetitions repetitions"
run_benchmark qv7730tr_bench routes "Ratios:"
echo
echo "== Sessions (libqv7730tr.so over the bus stand-in), $repetitions repetitions"
run_benchmark qv7730tr_session_bench sessions "Sessions:" | sed -n '/^Sessions:/,$p'
echo
echo "== Trace facility"
run_benchmark qv7730tr_trace_bench trace "Trace:" | sed -n '/^Trace:/,$p'
/usr/bin/python3 "$(dirname "$0")/pythonBench.py" "$build"
"$build/qv7730sim_bench" --repetitions "$repetitions" --seconds "$min_time"

echo && echo "== chassisrouted: each figure beside its floor, in turns; 8 pipelining clients on 8 chassis;"
echo "   an allocation, changes of 8 steps, and 8 clients sending them on 8 chassis"
"$build/qv7730tr_service_bench"
echo
echo "== System calls per set and per change of 8 steps through the service on a kept connection (strace, zero-time bus)"
if command -v strace >/dev/null 2>&1; then
    count() { # file: "service-calls empty-reads client-calls"
        awk 'NR == 1 { client = $1 }
            /^[0-9]+ +(\+\+\+|---)/ { next }
            { service = $1 != client; if ($0 !~ /resumed>/) { if (service) calls++; else own++ }
              if (service && $0 ~ /= -1 EAGAIN/) empty++ }
            END { print calls + 0, empty + 0, own + 0 }' "$1"
    }
    per_request() { # kind ("sets" or "changes"), label: the system calls of one
        kind=$1 label=$2
        # Two runs of N and 2N requests; the difference over N is the cost per request, free of
        # start-up. The program's first thread is the client; every other thread is the service's.
        for requests in 200 400; do
            strace -f -qq -o "$results/service-strace-$kind-$requests.txt" \
                "$build/qv7730tr_service_bench" --"$kind" $requests
        done
        set -- $(count "$results/service-strace-$kind-200.txt") $(count "$results/service-strace-$kind-400.txt")
        awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" -v e="$5" -v f="$6" -v label="$label" 'BEGIN {
            printf "service: %.1f system calls per %s, of which %.1f empty reads; the client: %.1f\n",
                (d - a) / 200, label, (e - b) / 200, (f - c) / 200 }'
        awk 'NR == 1 { client = $1 } $1 != client && !/resumed>/ && !/^[0-9]+ +(\+\+\+|---)/ {
                name = $2; sub(/\(.*/, "", name); if (name != "<...") calls[name]++ }
            END { for (name in calls) if (calls[name] >= 400) printf "  %s %d\n", name, calls[name] }' \
            "$results/service-strace-$kind-400.txt" | sort
    }
    per_request sets set
    per_request changes "change of 8 steps"
else
    echo "strace is missing: system calls skipped (Debian package strace)"
fi
echo
echo "== Instructions per request on the zero-time bus (callgrind)"
if ! command -v valgrind >/dev/null 2>&1; then
    echo "valgrind is missing: instruction counts skipped (Debian package valgrind)"
    exit 0
fi

callgrind() { # kind requests toggle: runs the driver, leaves results/callgrind-KIND-N.out
    valgrind --tool=callgrind --callgrind-out-file="$results/callgrind-$1-$2.out" \
        --log-file="$results/callgrind-$1-$2.log" --collect-atstart=no --toggle-collect="$3" \
        "$build/qv7730tr_bench_driver" "$1" "$2"
}

inclusive() { # file pattern: inclusive instructions of the functions matching pattern
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
        awk -v pattern="$2" 'index($0, pattern) { gsub(",", "", $1); total += $1 } END { print total + 0 }'
}

totals() { sed -n 's/^totals: *//p' "$1"; }

printf '%-27s %10s %14s %13s %16s\n' operation total "bus function" "library own" "of which trace"
for scenario in "set 320 ChassisRoute_SetRoute set route (new)" \
    "reset 320 ChassisRoute_SetRoute set route (remembered)" \
    "clear 320 ChassisRoute_ClearRoute clear route" \
    "clearall 20 ChassisRoute_ClearAllRoutes clear all (32 remembered)" \
    "restore 20 ChassisRoute_NotifyPowerResumeEvent restore (32 routes)"; do
    set -- $scenario
    kind=$1 requests=$2 toggle=$3
    shift 3
    label=$*
    callgrind "$kind" "$requests" "$toggle"
    callgrind "$kind" $((requests * 2)) "$toggle"
    small=$results/callgrind-$kind-$requests.out
    large=$results/callgrind-$kind-$((requests * 2)).out
    # Per request: the difference of the two runs over the extra requests.
    awk -v label="$label" -v n="$requests" \
        -v total="$(($(totals "$large") - $(totals "$small")))" \
        -v bus="$(($(inclusive "$large" ":PXISA_SystemModule_SMBusOperation ") - $(inclusive "$small" ":PXISA_SystemModule_SMBusOperation ")))" \
        -v trace="$(($(inclusive "$large" "::trace(int") - $(inclusive "$small" "::trace(int")))" \
        'BEGIN { printf "%-27s %10.0f %14.0f %13.0f %16.0f\n", label, total / n, bus / n, (total - bus) / n, trace / n }'
done

echo
echo "Where the instructions of a remembered set go (exclusive; 672 calls: 32 to set up, 640 measured):"
callgrind_annotate --auto=no --threshold=95 "$results/callgrind-reset-640.out" 2>/dev/null |
    sed -n '/^Ir/,$p' | sed '1,2d' | grep -v '^-' | grep -v '^$' | head -n 16
echo
echo "Where the instructions of a restore go (exclusive; 40 restores, after 32 sets to set up):"
callgrind_annotate --auto=no --threshold=95 "$results/callgrind-restore-40.out" 2>/dev/null |
    sed -n '/^Ir/,$p' | sed '1,2d' | grep -v '^-' | grep -v '^$' | head -n 12
