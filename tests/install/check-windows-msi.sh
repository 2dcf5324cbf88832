#!/bin/sh
# The Windows installer as an administrator uses it, in a fresh Wine prefix and a network
# namespace of its own (the installed service listens on its fixed port, 127.0.0.1:7730): the
# MSI's tables, then an MSI of a lower version built here installed without and then with the
# simulated chassis, a route set through the service, the upgrade to the kit's MSI with the
# journal, token and configuration kept, the refused downgrade, a second route, and the
# uninstall.
# Usage: check-windows-msi.sh ZIP SOURCE_FOLDER (the MSI lies beside the zip).
set -eu
if [ -z "${QV7730TR_MSI_NAMESPACE:-}" ]; then
    # A namespace of one's own needs root or user namespaces; loopback is all it has.
    if [ "$(id -u)" -eq 0 ]; then isolate="unshare -n"; else isolate="unshare -rn"; fi
    QV7730TR_MSI_NAMESPACE=1 exec $isolate sh -c 'ip link set lo up && exec sh "$0" "$@"' "$0" "$@"
fi
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
msi=${zip%.zip}.msi
version=$(basename "$zip" .zip | sed 's/^qv7730tr-\(.*\)-windows-x64$/\1/')
wine="$source/scripts/wine-run.sh"
work=$(mktemp -d)
QV7730TR_BUILD_DIR=$work
export QV7730TR_BUILD_DIR
drive="$work/wine-prefix/drive_c"
installed="$drive/Program Files/qv7730tr"
chassis="qv7730sim##7730##sim##1"
keeper=""
cleanup() {
    # Whatever a failed step left registered goes with the prefix's server and the prefix.
    if [ -f "$work/wine-prefix/system.reg" ]; then
        timeout 120 "$wine" sc delete chassisrouted >/dev/null 2>&1 || true
        timeout 120 "$wine" --stop-server >/dev/null 2>&1 || true
    fi
    if [ -n "$keeper" ]; then
        exec 7>&-
        kill "$keeper" 2>/dev/null || true
        wait "$keeper" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    printf '%s\n' "$1"
    if [ -f "$work/msiexec.log" ]; then
        echo "the last msiexec log ends:"
        tr -d '\000\r' <"$work/msiexec.log" | tail -n 40
    fi
    exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# Every Wine call is bounded; output without carriage returns.
run() { timeout 120 "$wine" "$@" 2>/dev/null | tr -d '\r'; }
msiexec() {
    timeout 300 "$wine" msiexec "$@" /qn /l*v 'C:\msiexec.log' >/dev/null 2>&1 || {
        cp "$drive/msiexec.log" "$work/msiexec.log" 2>/dev/null || true
        fail "msiexec $* failed"
    }
}
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
expect_row() { # MSI TABLE ROW: the exact tab-separated row is in the table
    if ! table "$1" "$2" | grep -qxF "$3"; then
        printf 'the %s table of %s lacks the row\n%s\nit holds:\n' "$2" "$(basename "$1")" "$3"
        table "$1" "$2"
        exit 1
    fi
}
tab=$(printf '\t')

if [ ! -f "$msi" ]; then
    fail "the installer $msi is missing: make kit builds it"
fi

# The tables, also for what Wine does not show: the account of the service (Wine runs every
# service as its own user), the state purge (which no step here runs), the feature's
# default, and no folder of the package's own below %ProgramData%.
expect_row "$msi" ServiceInstall "chassisrouted${tab}chassisrouted${tab}qv7730tr chassis routing service${tab}16${tab}2${tab}1${tab}${tab}${tab}[SERVICEACCOUNT]${tab}[SERVICEPASSWORD]${tab}--windows-service${tab}Service${tab}Owns each 7730 chassis it opens, keeps its trigger routes and serves clients on 127.0.0.1:7730."
expect_row "$msi" Property "SERVICEACCOUNT${tab}LocalSystem"
expect_row "$msi" Property "REMOVESTATE${tab}0"
# Started at installation, stopped at installation and removal, deleted at removal.
expect_row "$msi" ServiceControl "chassisrouted${tab}chassisrouted${tab}163${tab}${tab}1${tab}Service"
# Deferred (1024), with the installer's rights (2048), running the installed chassisrouted.exe (18).
expect_row "$msi" CustomAction "PurgeState${tab}3090${tab}chassisrouted.exe${tab}--purge-state${tab}"
purge=$(table "$msi" InstallExecuteSequence | awk -F "$tab" '$1 == "PurgeState" { print $2 "|" $3 }')
stop=$(table "$msi" InstallExecuteSequence | awk -F "$tab" '$1 == "StopServices" { print $3 }')
remove=$(table "$msi" InstallExecuteSequence | awk -F "$tab" '$1 == "RemoveFiles" { print $3 }')
if [ "${purge%|*}" != 'REMOVE="ALL" AND REMOVESTATE="1"' ] ||
    [ "${purge#*|}" -le "$stop" ] || [ "${purge#*|}" -ge "$remove" ]; then
    fail "PurgeState must run on REMOVE=\"ALL\" AND REMOVESTATE=\"1\" between StopServices ($stop) and RemoveFiles ($remove), not: $purge"
fi
expect_row "$msi" Environment "SystemPath${tab}=-*PATH${tab}[~];[BINDIR]${tab}SystemPath"
for action in WriteEnvironmentStrings RemoveEnvironmentStrings; do
    if ! table "$msi" InstallExecuteSequence | cut -f 1 | grep -qxF "$action"; then
        fail "the installer does not run $action"
    fi
done
level=$(table "$msi" Feature | awk -F "$tab" '$1 == "SimulatedChassis" { print $6 }')
if [ -z "$level" ] || [ "$level" -le 1 ]; then
    fail "the feature SimulatedChassis must exist and be off by default (level above 1): '$level'"
fi
# A later version removes the earlier one, with its feature states migrated (attribute 1).
expect_row "$msi" Upgrade "{586EB9A5-365C-48C4-8923-C49E0FC25C4A}${tab}${tab}$version${tab}${tab}1${tab}${tab}WIX_UPGRADE_DETECTED"
for action in MigrateFeatureStates RemoveExistingProducts; do
    if ! table "$msi" InstallExecuteSequence | cut -f 1 | grep -qxF "$action"; then
        fail "the installer does not run $action"
    fi
done
if table "$msi" Directory | cut -f 1 | grep -qx 'CommonAppDataFolder'; then
    fail "the installer makes a folder below %ProgramData%: the service makes its own"
fi

# An earlier version of the same files to upgrade from.
lower=$(printf '%s' "$version" | awk -F . '$1 > 0 { print $1 - 1 ".99.0"; exit } { print "0.0.0" }')
if [ "$lower" = 0.0.0 ]; then
    fail "no version below $version to upgrade from"
fi
sh "$source/packaging/windows/build-msi.sh" "$zip" "$work/lower.msi" "$lower"
cp "$msi" "$work/current.msi"

# The prefix, once its boot has settled (wine-run.sh waits for it); a program kept open, since
# Wine ends its services with the prefix's last ordinary program.
run cmd /c exit 0 >/dev/null
mkfifo "$work/keeper"
timeout 900 "$wine" cmd <"$work/keeper" >/dev/null 2>&1 &
keeper=$!
exec 7>"$work/keeper"

service_running() {
    status=$(run sc query chassisrouted) || true
    printf '%s\n' "$status" | grep -q 'STATE *: 4 *RUNNING' ||
        fail "the service chassisrouted is not running after $1: $status"
}
registered() { run reg query "$1" /v "$2" /reg:64 | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
system_path() { registered 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' PATH; }
simulation_key='HKLM\SOFTWARE\PXISA\Services\System Modules\qv7730sim\7730'
before=$(system_path)

# The lower version with its defaults: no simulated chassis registered.
msiexec /i "$(windows_path "$work/lower.msi")"
service_running "installing $lower"
if [ -n "$(registered "$simulation_key" Library)" ] || [ -e "$installed/bin/qv7730sim.cfg" ]; then
    fail "the simulated chassis is registered without its feature being chosen"
fi
# Chosen afterwards, in maintenance mode.
msiexec /i "$(windows_path "$work/lower.msi")" ADDLOCAL=SimulatedChassis
library=$(registered "$simulation_key" Library)
if [ "$library" != 'C:\Program Files\qv7730tr\bin\qv7730sim.dll' ] ||
    ! [ -f "$installed/bin/qv7730sim.cfg" ]; then
    fail "the feature SimulatedChassis registered '$library' and installed no chassis list"
fi

# The service's state folder, where the service made it (Wine gives services a %ProgramData% of
# their own).
state=$(cd "$drive" && find . -path '*/qv7730tr/token' -not -path './Program Files/*' | sed 's|/token$||')
if [ -z "$state" ] || [ "$(printf '%s\n' "$state" | wc -l)" -ne 1 ]; then
    fail "the service made no single state folder with a token: '$state'"
fi
state="$drive/${state#./}"
QV7730TR_TOKEN=$(cat "$state/token")
QV7730TR_SERVICE=http://127.0.0.1:7730
export QV7730TR_TOKEN QV7730TR_SERVICE

# From a folder of no interest, through PATH: the user's programs find chassisroute.exe there.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
output=$(run chassisroute --chassis "$chassis" set '1:5>2:5') || true
if [ "$output" != 'route 1:5>2:5 mode 0 set' ]; then
    fail "chassisroute through the service of $lower printed: $output"
fi
journal=$(find "$state/journal" -name '*.journal')
if [ -z "$journal" ]; then
    fail "the service of $lower wrote no journal"
fi
cp "$journal" "$work/journal.before"
cp "$state/token" "$work/token.before"
# A configuration for the next start: a route of the owner config.
printf '{"chassis": [{"name": "%s", "routes": [{"sourceSegment": 2, "sourceLine": 0, "destinationSegment": 3, "mode": 0}]}]}\n' \
    "$chassis" >"$state/chassisrouted.json"

# The upgrade: the same place, the journal, token and configuration kept, and their routes set
# by the new service. Windows
# carries the chosen features over (MigrateFeatureStates, checked in the tables above); Wine
# does not, so the simulated chassis is named again.
msiexec /i "$(windows_path "$work/current.msi")" ADDLOCAL=Complete,SimulatedChassis
service_running "the upgrade to $version"
products=$(run reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' /reg:64 /s |
    grep -c 'DisplayName *REG_SZ *qv7730tr ' || true)
if [ "$products" -ne 1 ]; then
    fail "after the upgrade $products products named qv7730tr are installed"
fi
if ! cmp -s "$journal" "$work/journal.before" || ! cmp -s "$state/token" "$work/token.before"; then
    fail "the upgrade did not keep the journal $journal and the token as they were"
fi
expected=$(printf '%s\n' bin/chassisroute.exe bin/chassisrouted.exe bin/qv7730sim.cfg \
    bin/qv7730sim.dll bin/qv7730tr.dll doc/LICENSE.txt doc/README.txt include/qv7730tr.h include/qv7730tr_codes.h \
    lib/qv7730tr.def lib/qv7730tr.lib)
actual=$(cd "$installed" && find . -type f | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
    printf 'installed below %%ProgramFiles%%\\qv7730tr:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    exit 1
fi
kit=$(mktemp -d "$work/kit.XXXXXX")
(cd "$kit" && cmake -E tar xf "$zip")
for file in bin/qv7730tr.dll bin/chassisrouted.exe lib/qv7730tr.lib include/qv7730tr.h; do
    if ! cmp -s "$installed/$file" "$kit/$(basename "$zip" .zip)/$(basename "$file")"; then
        fail "the installed $file is not the kit's"
    fi
done
path=$(system_path)
if [ "$(printf '%s' "$path" | tr ';' '\n' | grep -cixF 'C:\Program Files\qv7730tr\bin\')" -ne 1 ]; then
    fail "the system PATH does not name bin\\ once: $path"
fi
dir=$(registered 'HKLM\SOFTWARE\qv7730tr' InstallDir)
if [ "$dir" != 'C:\Program Files\qv7730tr\' ]; then
    fail "HKLM\\SOFTWARE\\qv7730tr InstallDir is '$dir'"
fi
services='HKLM\SYSTEM\CurrentControlSet\Services\chassisrouted'
image=$(registered "$services" ImagePath)
account=$(registered "$services" ObjectName)
start=$(registered "$services" Start)
# Windows quotes the program's path, Wine does not.
if [ "$(printf '%s' "$image" | tr -d '"')" != 'C:\Program Files\qv7730tr\bin\chassisrouted.exe --windows-service' ] ||
    [ "$account" != LocalSystem ] || [ "$start" != 0x2 ]; then
    fail "the service is registered as '$image', account '$account', start '$start'"
fi
events='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\chassisrouted'
if [ "$(registered "$events" EventMessageFile)" != 'C:\Program Files\qv7730tr\bin\chassisrouted.exe' ] ||
    [ "$(registered "$events" TypesSupported)" != 0x7 ]; then
    fail "the event source chassisrouted is registered as '$(registered "$events" EventMessageFile)', types '$(registered "$events" TypesSupported)'"
fi
if [ "$(registered "$simulation_key" Library)" != 'C:\Program Files\qv7730tr\bin\qv7730sim.dll' ]; then
    fail "the upgrade left no registration of the simulated chassis"
fi
output=$(run chassisroute routes)
if ! printf '%s\n' "$output" | grep -q '^  route 1:5>2:5 mode 0 ' ||
    ! printf '%s\n' "$output" | grep -q '^  route 2:0>3:0 mode 0  config '; then
    fail "the upgraded service does not hold the routes of the journal and the configuration: $output"
fi
# The earlier version refuses to go over the later one, and leaves it as it was.
if timeout 300 "$wine" msiexec /i "$(windows_path "$work/lower.msi")" /qn >/dev/null 2>&1; then
    fail "the MSI of $lower installed over $version"
fi
service_running "the refused downgrade"
if ! [ -f "$installed/bin/qv7730tr.dll" ]; then
    fail "the refused downgrade removed the installed files"
fi
cd /
output=$(run chassisroute --chassis "$chassis" set '2:3>3:3' --mode 1) || true
if [ "$output" != 'route 2:3>3:3 mode 1 set' ]; then
    fail "chassisroute through the upgraded service printed: $output"
fi
# On the simulated bridges (read by the simulation in this process, from the shared folder).
output=$(run chassisroute --chassis "$chassis" show)
for line in 'bridge 1-2  .   .   .   .   .   v   .   .' 'bridge 2-3  v   .   .   v*  .   .   .   .'; do
    if ! printf '%s\n' "$output" | grep -qxF "$line"; then
        fail "the simulated bridges do not show '$line': $output"
    fi
done

# The uninstall: no file, no service, no PATH entry, no registration; the state stays.
msiexec /x "$(windows_path "$work/current.msi")"
# Wine leaves the emptied qv7730tr folder itself (Windows removes it).
if [ -n "$(find "$installed" -mindepth 1 2>/dev/null)" ]; then
    printf 'the uninstall left below %%ProgramFiles%%:\n'
    find "$installed"
    exit 1
fi
if run sc query chassisrouted | grep -q SERVICE_NAME || [ -n "$(registered "$services" ImagePath)" ]; then
    fail "the uninstall left the service chassisrouted"
fi
# As it was before, but for the empty entries that Wine leaves where it took ours away.
path=$(system_path)
if [ "$(printf '%s' "$path" | tr ';' '\n' | grep -v '^$')" != "$(printf '%s' "$before" | tr ';' '\n')" ]; then
    fail "the uninstall left the system PATH as '$path', not '$before'"
fi
if [ -n "$(registered 'HKLM\SOFTWARE\qv7730tr' InstallDir)" ] ||
    [ -n "$(registered "$simulation_key" Library)" ] ||
    [ -n "$(registered "$events" EventMessageFile)" ]; then
    fail "the uninstall left the install folder's, the simulated chassis's or the event source's registration"
fi
if ! [ -f "$state/token" ] || ! [ -f "$journal" ]; then
    fail "the uninstall removed the service's state in $state"
fi
echo "the MSI installed $lower, added the simulated chassis, upgraded to $version with its journal, token and configuration kept, served routes from PATH and uninstalled cleanly under Wine"
