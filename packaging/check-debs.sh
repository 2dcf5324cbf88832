#!/bin/sh
# Tries the Debian packages of a folder (make package's build/packages/) as a user would, in a
# throwaway Debian 12 root that mmdebstrap makes and deletes again, never on this machine:
# installs them, runs chassisroute against the installed simulated module, reads every manual
# page with man --warnings, builds a C consumer with pkg-config and one with CMake, uses the
# Python binding, checks that the tools start no daemon, that the service's unit is in place and
# that the manuals its Documentation= names are installed, then purges everything and checks
# that nothing is left behind. Usage: check-debs.sh PACKAGE_FOLDER
set -eu
here=$(cd "$(dirname "$0")" && pwd)
packages=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/debs"
for deb in "$packages"/*.deb; do
    case $deb in
        *-dbgsym_*) ;;
        *) cp "$deb" "$work/debs/" ;;
    esac
done
cp -R "$here/../tests/install/consumer" "$work/consumer"
cp "$here/debs-inside.sh" "$work/"

# What the checks need besides the packages comes with the root itself, so that purging the
# packages can be compared with the root as it was before them.
echo "check-debs: making a throwaway Debian 12 root with mmdebstrap"
mmdebstrap --variant=apt --quiet \
    --include=adduser,cmake,gcc,libc6-dev,make,man-db,pkg-config,python3 \
    --customize-hook="copy-in $work/debs $work/consumer $work/debs-inside.sh /root" \
    --customize-hook='chroot "$1" sh /root/debs-inside.sh /root' \
    bookworm /dev/null
