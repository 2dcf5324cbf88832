#!/bin/sh
# Checks that the built simulation exports exactly its four PXISA_SystemModule_ functions and
# its ten QV7730Sim_ control functions and, for the DLL, imports only Windows system DLLs.
set -eu
kind=$1
library=$2
expected="PXISA_SystemModule_GetChassisEEPROM
PXISA_SystemModule_GetCount
PXISA_SystemModule_GetInformation
PXISA_SystemModule_SMBusOperation
QV7730Sim_ArmFault
QV7730Sim_ClearLog
QV7730Sim_ConfigureChassis
QV7730Sim_FormatView
QV7730Sim_GetDeviceState
QV7730Sim_GetStateFolder
QV7730Sim_GetView
QV7730Sim_PowerLoss
QV7730Sim_ReadLog
QV7730Sim_ResetChassis"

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
    echo "exports differ from the simulation's fourteen functions:"
    printf '%s\n' "$exports"
    exit 1
fi
echo "exports: the four PXISA_SystemModule_ and ten QV7730Sim_ functions"
