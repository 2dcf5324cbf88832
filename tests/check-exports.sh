#!/bin/sh
# Checks that a built library exports exactly the eight ChassisRoute_ functions and, for the
# DLL, imports only Windows system DLLs (no compiler runtime DLLs).
set -eu
kind=$1
library=$2
expected="ChassisRoute_ClearAllRoutes
ChassisRoute_ClearRoute
ChassisRoute_CloseChassis
ChassisRoute_Finalize
ChassisRoute_Initialize
ChassisRoute_NotifyPowerResumeEvent
ChassisRoute_OpenChassis
ChassisRoute_SetRoute"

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

if [ "$exports" != "$expected" ]; then
    echo "exports differ from the eight functions:"
    printf '%s\n' "$exports"
    exit 1
fi
echo "exports: the eight ChassisRoute_ functions"
