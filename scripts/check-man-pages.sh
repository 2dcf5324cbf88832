#!/bin/sh
# Reads each manual page as man does, with its warnings: any warning fails, and so does a page
# without one of the sections every page has (the service's also SIGNALS and SECURITY).
# usage: check-man-pages.sh PAGE...
set -eu
status=0
for page in "$@"; do
    name=$(basename "$page")
    if ! text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$page.warnings"); then
        echo "$name: man cannot read it"
        status=1
    fi
    if [ -s "$page.warnings" ]; then
        echo "$name: man --warnings says:"
        cat "$page.warnings"
        status=1
    fi
    rm -f "$page.warnings"
    sections="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO"
    case $name in
        chassisrouted.8) sections="$sections SIGNALS SECURITY" ;;
    esac
    for section in $sections; do
        heading=$(echo "$section" | tr _ ' ')
        if ! printf '%s\n' "$text" | grep -qx "$heading"; then
            echo "$name: no section $heading"
            status=1
        fi
    done
done
[ "$status" -eq 0 ] && echo "man --warnings: $# pages clean, every section in place"
exit "$status"
