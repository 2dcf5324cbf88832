#!/bin/sh
# Installs the Debian packages that one target of the Makefile needs: sh scripts/setup.sh
# TARGET, TARGET one of demo, check, build, format-check, tidy, test, bench, kit, package, fuzz
# (default test, which needs all but bench's and package's own). Does nothing when all are
# present; without root and with packages missing, stops with one message naming them.
set -eu

target=${1:-test}

# What each target needs, built up from the demo's few packages.
demo="cmake make g++ libboost-dev python3"
# chassisrouted: nlohmann/json, sd-bus and sd_notify; its tests: a private system bus with
# python-dbusmock, systemd-analyze for its unit, strace for the system calls its filter allows.
service="nlohmann-json3-dev libsystemd-dev pkg-config"
# The wheel's test builds it offline with Debian's build front end into a virtual environment.
wheel="python3-build python3-setuptools python3-wheel python3-venv"
# strace: the service's tests watch what a second service does; setpriv (util-linux) runs one as
# another user.
# The manual pages are written in scdoc; their test reads them with man.
manuals="scdoc man-db"
native="$demo pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev python3-pytest strace util-linux $service $wheel $manuals"
windows="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64"
fuzzing="clang-14 libclang-rt-14-dev"
# The Windows installer: wixl builds it, msitools (msibuild, msiinfo, msidiff) adds to it and
# reads it back; its test gives Wine a network namespace of its own (unshare, ip).
installer="wixl msitools"
installer_test="$installer util-linux iproute2"
# The page's tests drive Debian's chromium through its WebDriver.
browser="chromium chromium-driver python3-selenium"
# Wine makes the service's hidden power window only on an X display.
display="xvfb"
locale_needed=no
case "$target" in
    demo) packages=$demo ;;
    check) packages="$native locales"; locale_needed=yes ;;
    build) packages="$native $windows" ;;
    format-check) packages="clang-format-14" ;;
    tidy) packages="$native clang-tidy-14" ;;
    test)
        packages="$native $windows $fuzzing clang-format-14 clang-tidy-14 locales dbus python3-dbusmock systemd $browser $installer_test $display"
        locale_needed=yes
        ;;
    bench) packages="$native valgrind" ;;
    # The kit carries chassisrouted.exe, which the cross build makes with nlohmann/json, and the MSI.
    kit) packages="$demo $windows nlohmann-json3-dev $installer" ;;
    # The build dependencies themselves come from debian/control (mk-build-deps); mmdebstrap
    # makes the throwaway root the packages are tried in.
    package) packages="$native $windows dpkg-dev fakeroot lintian devscripts equivs mmdebstrap $installer" ;;
    fuzz) packages="$demo $fuzzing $service" ;;
    *)
        echo "setup: unknown target '$target' (demo, check, build, format-check, tidy, test, bench, kit, package, fuzz)" >&2
        exit 2
        ;;
esac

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
if [ "$locale_needed" = yes ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ]; then
        localedef -i de_DE -f UTF-8 de_DE.UTF-8
    else
        echo "setup: locale de_DE.UTF-8 is missing; as root run: localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
        exit 1
    fi
fi
