#!/bin/sh
# Two builds of one tree in two folders give the same Windows kit: builds the kit again with the
# preset windows-kit in a second binary folder (kept, so that a later run builds only what
# changed) and compares its zip byte for byte with the zip that make kit made; on a difference,
# names the members that differ and how. The MSI that each build made from its zip is compared
# table by table as well.
# Usage: check-kit-reproducible.sh ZIP SOURCE_FOLDER SECOND_BINARY_FOLDER
set -eu
zip=$1
source=$2
second=$3

if [ ! -f "$zip" ]; then
    echo "the Windows kit $zip is missing: make kit builds it"
    exit 1
fi
log="$second/reproduce.log"
mkdir -p "$second"
if ! (cd "$source" && cmake --preset windows-kit -B "$second" &&
    cmake --build "$second" --parallel "${JOBS:-$(nproc)}" &&
    cpack --config "$second/CPackConfig.cmake" -B "$second") >"$log" 2>&1; then
    echo "building the second kit in $second failed:"
    tail -n 40 "$log"
    exit 1
fi
again="$second/$(basename "$zip")"
if ! cmp -s "$zip" "$again"; then
    echo "the kits differ ($zip, made by make kit before this test, and $again):"
    /usr/bin/python3 "$source/tests/install/compare-zips.py" "$zip" "$again"
    exit 1
fi
echo "the kit built in $second is byte for byte the kit of make kit"
sh "$source/tests/install/compare-msi-tables.sh" "${zip%.zip}.msi" "${again%.zip}.msi"
echo "and its installer has the tables of the installer of make kit"
