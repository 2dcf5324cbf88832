#!/bin/sh
# Checks that a Windows program imports only Windows system DLLs and the routing library.
# usage: check-imports.sh PROGRAM
set -eu
imports=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll in $imports; do
    case "$dll" in
        qv7730tr.dll|kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|ws2_32.dll|mswsock.dll|bcrypt.dll|ntdll.dll|api-ms-win-*) ;;
        *) echo "unexpected import: $dll"; exit 1 ;;
    esac
done
echo "imports: $(echo $imports)"
