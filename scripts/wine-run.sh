#!/bin/sh
# Runs a Windows program under Wine in the project's own prefix below build/, creating the
# prefix once (under a lock, so parallel tests never race to make it).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${QV7730TR_BUILD_DIR:-$here/../build}
mkdir -p "$build"
WINEPREFIX=$(cd "$build" && pwd)/wine-prefix
export WINEPREFIX
export WINEDEBUG=-all
# Debian's wine64 package does not put its loader on PATH.
loader=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)
if [ -z "$loader" ]; then
    echo "wine-run: the wine64 package is not installed" >&2
    exit 1
fi
server=$(dpkg -L wine64 2>/dev/null | grep '/wineserver64$' | head -n 1)
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # Neither the boot nor the server it starts may keep the lock.
        "$loader" wineboot -i 9>&- >/dev/null 2>&1 || true
        "$server" -w 9>&- 2>/dev/null || true
    fi
) 9>"$build/wine-prefix.lock"
exec "$loader" "$@"
