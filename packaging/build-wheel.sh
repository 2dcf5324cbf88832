#!/bin/sh
# Builds the Python binding's wheel offline, without build isolation, with Debian's interpreter
# and its python3-build, setuptools and wheel, from a copy of python/ (so that the build leaves
# nothing in the tree). Usage: build-wheel.sh OUTPUT_FOLDER; prints the wheel's path.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
output=$1
mkdir -p "$output"
output=$(cd "$output" && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -R "$here/../python/README.md" "$here/../python/pyproject.toml" "$here/../python/qv7730tr" \
    "$copy/"
find "$copy" -name __pycache__ -prune -exec rm -rf {} +
(cd "$copy" && /usr/bin/python3 -m build --wheel --no-isolation --outdir "$output" . >"$copy.log" 2>&1) || {
    cat "$copy.log" >&2
    rm -f "$copy.log"
    exit 1
}
rm -f "$copy.log"
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$copy/pyproject.toml")
wheel="$output/qv7730tr-$version-py3-none-any.whl"
if [ ! -f "$wheel" ]; then
    echo "build-wheel: $wheel was not made" >&2
    exit 1
fi
echo "$wheel"
