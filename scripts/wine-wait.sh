#!/bin/sh
# Waits until the Wine server of the current prefix has written its registry files.
set -eu
server=$(dpkg -L wine64 2>/dev/null | grep '/wineserver64$' | head -n 1)
[ -n "$server" ] && "$server" -w
