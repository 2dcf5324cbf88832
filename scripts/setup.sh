#!/bin/sh
# Installs the Debian packages the builds and tests need; does nothing when all are present.
# Without root and with packages missing, stops with one message naming them.
set -eu

packages="cmake make g++ pkg-config libboost-dev libgtest-dev libgmock-dev googletest
g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 locales
clang-14 libclang-rt-14-dev clang-format-14 valgrind libbenchmark-dev
python3 python3-pytest dpkg-dev fakeroot lintian zip"

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
    esac
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: missing Debian packages:$missing; install them as root (apt-get install$missing)" >&2
        exit 1
    fi
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# A locale whose decimal separator is a comma, for the number-reading tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ]; then
        localedef -i de_DE -f UTF-8 de_DE.UTF-8
    else
        echo "setup: locale de_DE.UTF-8 is missing; as root run: localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
        exit 1
    fi
fi
