#!/bin/sh
# Checks that a built library exports exactly the names listed in a file (one a line) and,
# for a DLL, imports only Windows system DLLs (no compiler runtime DLLs).
# usage: check-exports.sh linux|windows LIBRARY NAMES_FILE
set -eu
kind=$1
library=$2
names=$3
expected=$(grep -v '^#' "$names" | sort)

if [ "$kind" = linux ]; then
    exports=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
else
    dump=$(x86_64-w64-mingw32-objdump -p "$library")
    exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
        on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} on && NF == 0 {on=0}' | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    for dll in $imports; do
        case "$dll" in
            kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|ntdll.dll|api-ms-win-*) ;;
            *) echo "unexpected import: $dll"; exit 1 ;;
        esac
    done
    echo "imports: $(echo $imports)"
fi

if [ -z "$expected" ] || [ "$exports" != "$expected" ]; then
    echo "exports differ from the names of $names:"
    printf '%s\n' "$exports"
    exit 1
fi
echo "exports: exactly the $(printf '%s\n' "$expected" | wc -l) names of $(basename "$names")"
