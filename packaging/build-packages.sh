#!/bin/sh
# The Debian packages as Debian builds them: dpkg-buildpackage -b -us -uc (debhelper over CMake
# and pybuild) on a copy of the tree below build/deb/, since it writes its results into the
# parent folder of the tree; the build dependencies installed from debian/control first. The
# packages land in build/packages/ and pass lintian with nothing at warning level or above.
# JOBS sets the build's parallelism.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
fail() {
    echo "build-packages: $1" >&2
    exit 1
}

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
project=$(sed -n 's/^#define QV7730TR_VERSION "\(.*\)"$/\1/p' "$top/include/qv7730tr.h")
python=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$top/python/pyproject.toml")
if [ "$version" != "$project" ] || [ "$python" != "$project" ]; then
    fail "versions differ: debian/changelog $version, include/qv7730tr.h $project, pyproject.toml $python"
fi

work="$top/build/deb"
source="$work/qv7730tr-$version"
packages="$top/build/packages"
rm -rf "$work" "$packages"
mkdir -p "$source" "$packages"
(cd "$top" && tar --exclude=./build --exclude=./.git --exclude=__pycache__ -cf - .) |
    tar -xf - -C "$source"

if ! (cd "$source" && dpkg-checkbuilddeps) >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        (cd "$source" && dpkg-checkbuilddeps) || true
        fail "install the build dependencies above as root (mk-build-deps --install debian/control)"
    fi
    echo "build-packages: installing the build dependencies of debian/control"
    mkdir "$work/build-deps"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    (cd "$work/build-deps" && mk-build-deps --install --remove \
        --tool 'apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends' \
        "$source/debian/control") >"$work/build-deps.log" 2>&1 ||
        { cat "$work/build-deps.log" >&2; fail "the build dependencies could not be installed"; }
fi

echo "build-packages: dpkg-buildpackage -b -us -uc in $source (log: $work/build.log)"
# With the system's own search path, as a Debian build machine has it: the interpreters that
# pybuild and CMake find are Debian's, whatever comes first on the caller's path.
(cd "$source" && PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="parallel=${JOBS:-6}" \
    dpkg-buildpackage -b -us -uc) \
    >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$packages/"

changes=$(ls "$packages"/*.changes)
echo "build-packages: lintian $(basename "$changes")"
lintian --fail-on error,warning --tag-display-limit 0 "$changes" ||
    fail "lintian reports the tags above"
ls "$packages"
