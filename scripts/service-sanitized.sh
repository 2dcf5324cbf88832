#!/bin/sh
# The service's process tests again, with chassisrouted from a sanitizer build (build/linux-asan
# or build/linux-tsan): its requests, reloads, event streams and power resumes on real threads
# and sockets. Everything else comes from build/linux, since the tests' own Python loads the
# simulation, which an instrumented build cannot give it. A sanitizer's report ends the service
# with status 66, which fails the test that started it.
set -eu
cd "$(dirname "$0")/.."
sanitized=$(cd "$1" && pwd)
plain=$(cd build/linux && pwd)
mixed=$(mktemp -d)
trap 'rm -rf "$mixed"' EXIT
for file in "$plain"/*; do
    ln -s "$file" "$mixed/"
done
ln -sf "$sanitized/chassisrouted" "$mixed/chassisrouted"
export ASAN_OPTIONS="halt_on_error=1:exitcode=66:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66"
export CHASSISROUTED_BUILD="$mixed" PYTHONDONTWRITEBYTECODE=1
# The system calls are those of the plain build (a sanitizer's runtime makes its own).
/usr/bin/python3 -m pytest -q -p no:cacheprovider \
    --ignore=tools/chassisrouted/tests/test_wine.py --ignore=tools/chassisrouted/tests/test_web.py \
    --ignore=tools/chassisrouted/tests/test_syscalls.py tools/chassisrouted/tests
