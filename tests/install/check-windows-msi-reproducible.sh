#!/bin/sh
# The installer is a function of the kit's zip and the tree: built again from the same zip in
# another folder, with a path of another length, it has the tables of the MSI that make kit put
# beside the zip; and the comparison sees a change (an installer of another version differs).
# Usage: check-windows-msi-reproducible.sh ZIP SOURCE_FOLDER
set -eu
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
msi=${zip%.zip}.msi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compare="$source/tests/install/compare-msi-tables.sh"

if [ ! -f "$msi" ]; then
    echo "the installer $msi is missing: make kit builds it"
    exit 1
fi
mkdir -p "$work/a/much/longer/folder/than/the/build/folder"
cd "$work/a/much/longer/folder/than/the/build/folder"
sh "$source/packaging/windows/build-msi.sh" "$zip" again.msi
sh "$compare" "$msi" again.msi
sh "$source/packaging/windows/build-msi.sh" "$zip" other.msi 0.1.0
if sh "$compare" "$msi" other.msi >"$work/other.out"; then
    echo "the comparison found no difference between versions $(basename "$zip") and 0.1.0"
    exit 1
fi
if ! grep -q 'ProductVersion' "$work/other.out"; then
    echo "the installer of version 0.1.0 differs otherwise than by its version:"
    cat "$work/other.out"
    exit 1
fi
echo "the installer built again in another folder has the same tables"
