#!/usr/bin/env bash
# The real program on its version page, with a simulated instrument announced
# through the loopback avahi-daemon (as in the discovery run) and the local
# update server as the product-version server: Return connects, the page lists
# the versions published for the instrument, Return downloads the first one
# (paced, so the popup can be photographed mid-way) and the popup's Cancel
# stops it; the second one, clicked and Return, downloads whole and goes on to
# the install page. Screenshots of each step are kept in the test artifacts.
#   ProcessVersionPageTest.sh PROGRAM SIMULATOR UPDATE_SERVER ARTIFACTS_DIR
# Runs on an X server of its own; exits 77 (skipped) without Xvfb, the X tools,
# the loopback daemon or the NSS mDNS module.
set -uo pipefail

app=$1
sim=$2
server=$3
artifacts=$4
name=version-page
device="Vesk ulvek VP"

source "$(dirname "$0")/../../../../../support/process-test.sh"

require_display import avahi-browse getent ss
require_loopback_avahi
start_work
own_user

# Two archives; the server paces them at about 20 KB/s. 2.0, cancelled
# mid-way, has 480 KiB (some 25 s), so that a loaded machine still finds it
# going after the screenshot; 1.9, downloaded whole, 96 KiB.
mkdir -p "$work/archives"
head -c 491520 /dev/urandom >"$work/archives/ulvek-2.0.zip"
head -c 98304 /dev/urandom >"$work/archives/ulvek-1.9.zip"
cat >"$work/list.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ProductVersionInfo>
  <SystemUpdateVersionInfo product="Vesk ulvek" version="1.9" architecture="cm3" url="{BASE}/archives/ulvek-1.9.zip"/>
  <SystemUpdateVersionInfo product="Vesk ulvek, Vesk dornhelia" version="2.0" architecture="cm3"
                           url="{BASE}/archives/ulvek-2.0.zip" releaseNotesUrl="https://support.vesk.example/2.0"/>
</ProductVersionInfo>
EOF

# The automatic update check asks this server too; its feed offers nothing
# newer, so no dialog covers the page.
start_update_server "$server" --list-file "$work/list.xml" --archives "$work/archives" --slow --feed 1.0.7.0

# The program connects to port 50000 of the host target's address; another
# instrument there (another run on this machine) would answer in its place.
ss -tlnH "( sport = :50000 )" 2>/dev/null | grep -qF "$address:50000" \
  && skip "$address:50000 is taken by another process"

"$sim" --host "$address" --port 50000 --product "Vesk ulvek" --version 1.0.0 --advertise "$device" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
wait_announced "$device" "$work/sim.log"
start_program

# The device list is ordered by name; other instruments announced on this
# machine come before or after ours.
names=$(announced_names)
row=$(grep -nxF "$device" <<<"$names" | cut -d: -f1)
[ -n "$row" ] || fail "\"$device\" is not among the announced instruments: $names"
# A click on our row and Return connect; the version page lists 2.0 and 1.9.
# The list starts 162 pixels down the main component, rows 44 high. (The X
# server hands the program the click before the key.)
click_at 400 $(( 162 + (row - 1) * 44 + 22 ))
key Return
connected() { connected_to "$app_pid" "$address" 50000; }
for _ in $(seq 300); do connected && break; sleep 0.1; done
connected || fail "no connection to the instrument at $address:50000 within 30 s of Return"
shoot connected
# The two versions, and the line for a previously saved file below them.
wait_listed 3
settle
shoot list

# Return downloads 2.0: the popup shows mid-way; its Cancel stops the transfer.
key Return
for _ in $(seq 300); do downloading "$app_pid" && break; sleep 0.1; done
downloading "$app_pid" || fail "no download started within 30 s of Return on the version page"
# The popup is photographed mid-way through the paced download: nothing
# outside the program tells when it has painted, and its bar moves.
sleep 1.5
shoot downloading
downloading "$app_pid" || fail "the paced download ended before Cancel"
# Cancel: 80 x 22, centred in the 410 x 195 box in the middle of the page
# below the 81-pixel header; its centre is at (400, 402) of the main component.
click_at 400 402
for _ in $(seq 30); do downloading "$app_pid" || break; sleep 0.1; done
downloading "$app_pid" && fail "the download went on after Cancel"
settle
shoot cancelled

# A click on the second row (1.9) and Return download it whole; the archive
# goes on to the install page. The list starts 162 pixels down the main
# component, rows 44 high.
click_at 400 $(( 162 + 44 + 22 ))
key Return
for _ in $(seq 300); do downloading "$app_pid" && break; sleep 0.1; done
downloading "$app_pid" || fail "no second download started within 30 s"
# Mid-way, as the first.
sleep 1.5
shoot downloading-whole
for _ in $(seq 200); do downloading "$app_pid" || break; sleep 0.1; done
downloading "$app_pid" && fail "the second download did not end within 20 s"
settle
shoot install-page

quit_program "$app_pid"

kill -TERM "$server_pid"
wait "$server_pid"
kill -TERM "$sim_pid"
wait "$sim_pid"
grep -q 'added client "Vesk System Updater" "1.0.7"' "$work/sim.log" || fail "the program did not connect to the instrument"
requests=$(grep '^request ' "$work/server.log")
echo "$requests"
grep -q '^request GET /ProductVersionInfo.xml ' <<<"$requests" || fail "the version list was not fetched"
grep -q '^request GET /archives/ulvek-2.0.zip accept=application/octet-stream$' <<<"$requests" \
  || fail "2.0 was not asked for with \"Accept: application/octet-stream\""
grep -q '^request GET /archives/ulvek-1.9.zip accept=application/octet-stream$' <<<"$requests" \
  || fail "1.9 was not asked for with \"Accept: application/octet-stream\""
grep -q '^request GET /softwareupdate/' <<<"$requests" || fail "the application-update check did not ask the feed"
echo "PASSED"
