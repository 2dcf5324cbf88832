#!/bin/sh
# Builds the Windows installer from the kit's zip, so that the MSI carries the very files of the
# zip: wixl on packaging/windows/qv7730tr.wxs, then msibuild adds what wixl refuses: the system
# PATH entry for bin\ (an Environment table and its two actions) and the secure properties.
# Usage: build-msi.sh ZIP MSI [VERSION] (VERSION: the product version, by default the zip's;
# tests build a lower one).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
msi=$2
kit=$(basename "$zip" .zip)
version=${3:-$(printf '%s' "$kit" | sed 's/^qv7730tr-\(.*\)-windows-x64$/\1/')}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl takes the files' sources relative to the .wxs: both go into one folder.
(cd "$work" && cmake -E tar xf "$zip")
mv "$work/$kit" "$work/kit"
cp -p "$source/LICENSE" "$work/kit/LICENSE"
cp -p "$here/qv7730sim.cfg" "$work/kit/qv7730sim.cfg"
cp "$here/qv7730tr.wxs" "$work/qv7730tr.wxs"
# A name-based UUID of the version: the same product code for every build of one version.
product=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    586EB9A5-365C-48C4-8923-C49E0FC25C4A "$version")
# wixl ignores what it does not know with no more than a warning: any warning stops the build.
wixl -a x64 -D Version="$version" -D ProductCode="$product" -o "$work/package.msi" \
    "$work/qv7730tr.wxs" 2>"$work/wixl.out"
if [ -s "$work/wixl.out" ]; then
    cat "$work/wixl.out" >&2
    echo "build-msi: wixl warned about packaging/windows/qv7730tr.wxs" >&2
    exit 1
fi

# "=-*PATH": the system variable, set at installation and taken back at removal; "[~];" appends
# to what it holds. The actions stand where the standard sequence places them.
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nSystemPath\t=-*PATH\t[~];[BINDIR]\tSystemPath\n' \
    >"$work/Environment.idt"
msibuild "$work/package.msi" -i "$work/Environment.idt"
msibuild "$work/package.msi" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
# The properties an administrator gives on the command line reach the installation's server side
# only when secure (wixl has no Secure attribute).
msibuild "$work/package.msi" -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SERVICEACCOUNT;SERVICEPASSWORD;REMOVESTATE' WHERE Property = 'SecureCustomProperties'"
mv "$work/package.msi" "$msi"
