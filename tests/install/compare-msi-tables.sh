#!/bin/sh
# Compares two Windows installers table by table (msidiff) and says where they differ, but for
# what wixl writes fresh at every build: the package code (summary property 9) and the times of
# creation and saving (12, 13). Exit status 0 when they agree. Usage: compare-msi-tables.sh A B
set -eu
differences=$(msidiff "$1" "$2" 2>/dev/null | tr -d '\r' |
    grep -E '^[-+]' | grep -vE '^(\+\+\+|---) ' | grep -vE "^[-+](9|12|13)$(printf '\t')" || true)
if [ -n "$differences" ]; then
    printf 'the tables of %s and %s differ:\n%s\n' "$1" "$2" "$differences"
    exit 1
fi
