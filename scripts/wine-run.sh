#!/bin/sh
# Runs a Windows program under Wine in the project's own prefix below build/, creating the
# prefix once (under a lock, so parallel tests never race to make it). --stop-server ends the
# prefix's server and the programs it keeps. Wine's own messages are off unless
# QV7730TR_WINEDEBUG gives a WINEDEBUG of its own (the service's tests read +eventlog).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${QV7730TR_BUILD_DIR:-$here/../build}
mkdir -p "$build"
WINEPREFIX=$(cd "$build" && pwd)/wine-prefix
export WINEPREFIX
export WINEDEBUG=${QV7730TR_WINEDEBUG:--all}
# Debian's wine64 package does not put its loader on PATH.
loader=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)
if [ -z "$loader" ]; then
    echo "wine-run: the wine64 package is not installed" >&2
    exit 1
fi
server=$(dpkg -L wine64 2>/dev/null | grep '/wineserver64$' | head -n 1)
# Debian's Wine has no preloader to keep the addresses Windows programs need free, so now and
# then a randomly placed mapping takes the shared user data's place and the program dies at its
# start ("failed to map the shared user data"). Without address randomisation it never does.
loader="setarch $(uname -m) -R $loader"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # Neither the boot nor the server it starts may keep the lock.
        $loader wineboot -i 9>&- >/dev/null 2>&1 || true
        "$server" -w 9>&- 2>/dev/null || true
    fi
) 9>"$build/wine-prefix.lock"
if [ "$*" = "--stop-server" ]; then
    # A server that has already left (a minute after its last program) is what was asked for.
    "$server" -k 2>/dev/null || true
    exit 0
fi
# A server that stays a minute after its last program: a program that starts while the server is
# on its way out dies with "recvmsg: Connection reset by peer". It refuses at once to start
# while one runs, so asking costs little. It gets no descriptor of the caller's, and when it is
# new a program of nothing starts Wine's own services with none either: they live as long as
# the server, and a test runner would wait for them to let go of its output.
if "$server" -p60 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- </dev/null >/dev/null 2>&1; then
    python3 -c 'import os, sys; os.closerange(3, 1 << 20); os.execvp(sys.argv[1], sys.argv[1:])' \
        $loader cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
fi
exec $loader "$@"
