#!/usr/bin/env bash
# A whole system update with the real program, one scenario per run: a
# simulated instrument announced through the loopback avahi-daemon, the local
# update server offering an archive built here (its digests computed by the
# archive tool with POCO's MD5, checked again by the instrument and compared
# with what the instrument received), the program driven by keyboard as a
# user would: Return on the device page connects, Return on the version page
# downloads, Return on the install page (Start has the focus after the
# validation) installs. What happened is read from the instrument's record,
# its update folder while it runs and the settings file; the pages are
# photographed into the test artifacts for people to look at.
#   ProcessUpdateTest.sh SCENARIO PROGRAM SIMULATOR UPDATE_SERVER ARCHIVE_TOOL ARTIFACTS_DIR
# Scenarios: see the table below. Runs on an X server of its own; exits 77
# (skipped) without Xvfb, the X tools, the loopback daemon or the NSS mDNS
# module.
set -uo pipefail

scenario=$1
app=$2
sim=$3
server=$4
archive_tool=$5
artifacts=$6
name="update-$scenario"
device="Vesk ulvek E2E"
old_version=1.0.0
new_version=1.1

source "$(dirname "$0")/../../../../../support/process-test.sh"

# The scenario table. Each row sets what differs from the happy path:
#   sim_options   options of the simulated instrument
#   server_options options of the update server
#   language      LANG of the program
#   payload       bytes of the archive's system image (128 KiB writes; the
#                 validation pauses about 2 s once the files pass 128 KiB)
#   estimate      the archive's install time estimate in seconds
#   action        install: Start and wait for the outcome
#                 cancel-transfer, quit-transfer: Cancel or Ctrl+Q while the
#                 slow writes go on
#                 disconnect-download: the instrument freezes during the
#                 (paced) download
#                 refused-connect: the connection is refused
#   expect_start  StartSystemUpdate requests the instrument receives
#   expect_reboot whether it goes away and comes back (0, 1, or away: gone for good)
#   expect_writes whether files reach the instrument (all: each listed file
#                 equal to the archive's; none; partial: some, not all; or
#                 how many write requests)
sim_options=(--quit-notice before-closing)
server_options=()
language=C.UTF-8
payload=65536
estimate=20
action=install
expect_start=1
expect_reboot=1
expect_writes=all
case "$scenario" in
  happy-path) ;;
  japanese) language=ja_JP.UTF-8 ;;
  # The notice the instrument sends the moment it accepted the update.
  quitting-after-start-reply) sim_options=(--quit-notice at-once) ;;
  version-mismatch) sim_options+=(--after-update other --other-version 0.9.9) ;;
  never-returns) sim_options+=(--after-update never); estimate=1; expect_reboot=away ;;
  start-refused-with-text) sim_options+=(--start-reply refused --start-refusal "Battery too low"); expect_reboot=0 ;;
  start-refused-empty-text) sim_options+=(--start-reply refused --start-refusal ""); expect_reboot=0 ;;
  start-without-reply) sim_options+=(--start-reply silent); expect_reboot=0 ;;
  too-little-space) expect_start=0; expect_reboot=0; expect_writes=none ;;  # free space set below
  write-fails-at-block-2)
    payload=393216
    # "install.info" and "release-notes.txt" go in a write each, in the
    # archive's order; the image's second block is the fourth.
    sim_options+=(--fail-write-at 4); expect_start=0; expect_reboot=0; expect_writes=4 ;;
  # 26 writes of 400 ms each: some 10 s, time enough on a loaded machine to
  # stop the transfer mid-way.
  cancel-during-transfer)
    payload=3145728; sim_options+=(--write-delay-ms 400); action=cancel-transfer
    expect_start=0; expect_reboot=0; expect_writes=partial ;;
  quit-during-transfer)
    payload=3145728; sim_options+=(--write-delay-ms 400); action=quit-transfer
    expect_start=0; expect_reboot=0; expect_writes=partial ;;
  disconnect-during-download)
    server_options+=(--slow); action=disconnect-download; expect_start=0; expect_reboot=0; expect_writes=none ;;
  add-refused) sim_options+=(--refuse-add busy); action=refused-connect; expect_start=0; expect_reboot=0; expect_writes=none ;;
  *) echo "unknown scenario: $scenario"; exit 2 ;;
esac

require_display import avahi-browse getent ss
require_loopback_avahi
start_work
own_user "$language"

# The archive and the list that offers it; the tool prints the archive's
# path, the total size of the listed files and each listed file's MD5.
"$archive_tool" --archives "$work/archives" --list "$work/list.xml" --product "Vesk ulvek" \
  --version "$new_version" --architecture cm3 --time-estimate "$estimate" --payload-bytes "$payload" \
  >"$work/archive.out" 2>"$work/archive.log" || fail "the archive tool failed"
total=$(awk '$1 == "total" { print $2 }' "$work/archive.out")
[ -n "$total" ] || fail "the archive tool printed no total"
if [ "$action" = disconnect-download ]; then
  # The archive's own bytes pack small; this download is not meant to end, so
  # any 256 KiB that do not pack keep it going (at about 20 KB/s) long enough.
  archive=$(awk '$1 == "archive" { print $2 }' "$work/archive.out")
  head -c 262144 /dev/urandom >"$archive" || fail "cannot replace $archive"
fi
if [ "$scenario" = too-little-space ]; then
  # One byte short of twice the update's size.
  sim_options+=(--free-space $(( 2 * total - 1 )))
fi

# The feed offers nothing newer than the program, so no dialog covers a page.
start_update_server "$server" --list-file "$work/list.xml" --archives "$work/archives" --feed 1.0.7.0 \
  "${server_options[@]}"

# The program connects to port 50000 of the host target's address; another
# instrument there (another run on this machine) would answer in its place.
ss -tlnH "( sport = :50000 )" 2>/dev/null | grep -qF "$address:50000" \
  && skip "$address:50000 is taken by another process"
"$sim" --host "$address" --port 50000 --product "Vesk ulvek" --version "$old_version" --advertise "$device" \
  --reboot-ms 1500 "${sim_options[@]}" >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
for _ in $(seq 300); do
  grep -q '^files ' "$work/sim.log" && break
  running "$sim_pid" || break
  sleep 0.1
done
files=$(awk '$1 == "files" { print $2 }' "$work/sim.log")
[ -n "$files" ] || fail "the instrument printed no file folder within 30 s of its start"
update_folder="$files/Updater/CurrentUpdater"
wait_announced "$device" "$work/sim.log"
start_program
settle
shoot device-page

instrument_connected() { connected_to "$app_pid" "$address" 50000; }
instrument_listening() { ss -tlnH "( sport = :50000 )" 2>/dev/null | grep -qF "$address:50000"; }
files_arrived() { [ -n "$(ls -A "$update_folder" 2>/dev/null)" ]; }
# Start, right of the middle of the install page's button row (196 pixels
# down the page, 25 high), painted blue once the validation has passed; until
# then Cancel stands alone in the middle and the spot shows the page's grey.
start_shown() {
  local colour
  colour=$(pixel_at 490 $(( 81 + 196 + 12 )))
  [ -n "$colour" ] && (( 16#${colour:5:2} > 16#${colour:1:2} + 64 ))
}
# The instrument reports each client it adds as it happens.
clients_added() { grep -c '^added client' "$work/sim.log"; }
# It reports its write requests as they arrive, too.
writes_so_far() { awk '$1 == "writes" && $2 == "so" { n = $4 } END { print n + 0 }' "$work/sim.log"; }
# Whether the count stays the same for 3 s (more than seven of the
# instrument's 400 ms writes) within 30 s.
now_ms() { date +%s%3N; }
writes_settled() {
  local count last since end
  last=$(writes_so_far)
  since=$(now_ms)
  end=$(( since + 30000 ))
  while (( $(now_ms) < end )); do
    sleep 0.1
    count=$(writes_so_far)
    if [ "$count" != "$last" ]; then
      last=$count
      since=$(now_ms)
    elif (( $(now_ms) - since >= 3000 )); then
      return 0
    fi
  done
  return 1
}

# Our row on the device page (ordered by name; other instruments announced on
# this machine come before or after it), then Return. The list starts 162
# pixels down the main component (pages start below its 81-pixel header),
# rows 44 high. (The X server hands the program the click before the key.)
row=$(announced_names | grep -nxF "$device" | cut -d: -f1)
[ -n "$row" ] || fail "\"$device\" is not among the announced instruments: $(announced_names)"
click_at 400 $(( 162 + (row - 1) * 44 + 22 ))
key Return

# Whether the program shows an alert titled $1.
alert_shown() { [ -n "$(xdo search --onlyvisible --pid "$app_pid" --name "^$1\$")" ]; }

if [ "$action" = refused-connect ]; then
  # The instrument refuses the client: the program says so in an alert and
  # stays on the device page.
  for _ in $(seq 150); do alert_shown "Connection Error" && break; sleep 0.2; done
  alert_shown "Connection Error" || fail "no alert within 30 s of the refusal"
  settle
  shoot refused
  running "$app_pid" || fail "the program ended after the refusal"
else
  for _ in $(seq 300); do instrument_connected && break; sleep 0.1; done
  instrument_connected || fail "no connection to the instrument at $address:50000 within 30 s of Return"
  # The version, and the line for a previously saved file below it.
  wait_listed 2
  settle
  shoot version-page

  # Return downloads the selected (only) version; the server reports the
  # request as it comes.
  archive_asked() { grep -q '^request GET /archives/' "$work/server.log"; }
  key Return
  for _ in $(seq 300); do archive_asked && break; sleep 0.1; done
  archive_asked || fail "the program did not ask for the archive within 30 s of Return on the version page"
  if [ "$action" = disconnect-download ]; then
    for _ in $(seq 300); do downloading "$app_pid" && break; sleep 0.1; done
    downloading "$app_pid" || fail "no download started within 30 s of Return on the version page"
    # Photographed mid-way: the download is paced, and its bar moves.
    sleep 1
    shoot downloading
    # The instrument freezes: no heartbeat, no answer. The program gives it up
    # and stops the download.
    # (Its TCP connections stay open: the kernel keeps them for the frozen
    # process, so only the download shows what the program did.)
    kill -STOP "$sim_pid"
    for _ in $(seq 150); do downloading "$app_pid" || break; sleep 0.1; done
    downloading "$app_pid" && { kill -CONT "$sim_pid"; fail "the download went on after the instrument fell silent"; }
    settle
    shoot disconnected
    kill -CONT "$sim_pid"
  else
    # The download, then the validation (about 2 s once the files pass
    # 128 KiB); then Start shows, and has the focus.
    for _ in $(seq 100); do downloading "$app_pid" || break; sleep 0.1; done
    for _ in $(seq 150); do start_shown && break; sleep 0.2; done
    start_shown || fail "Start did not show within 30 s of the download"
    settle
    shoot install-page
    key Return

    case "$action" in
      install)
        added_before=$(clients_added)
        for _ in $(seq 300); do
          { files_arrived || [ "$expect_writes" = none ]; } && break
          sleep 0.1
        done
        # Photographed mid-way.
        sleep 1
        shoot installing
        if [ "$expect_reboot" = 0 ]; then
          # A refused or silent start, a failed write or too little space: the
          # page says so. The silent start gives up at the call's 30 s deadline.
          # Nothing outside the program shows when the page has its outcome,
          # and the instrument must stay meanwhile: a wait of the deadline's
          # length.
          if [ "$scenario" = start-without-reply ]; then sleep 33; else sleep 3; fi
          shoot outcome
          instrument_listening || fail "the instrument went away although no update started"
        else
          # The instrument goes away, then (unless it never returns) comes
          # back, and the program connects again and compares the versions.
          # The instrument reports going away itself: its absence may be over
          # before a look at its port would catch it.
          for _ in $(seq 300); do grep -q '^went away 1$' "$work/sim.log" && break; sleep 0.1; done
          grep -q '^went away 1$' "$work/sim.log" || fail "the instrument did not go away for its update within 30 s"
          settle 2
          shoot waiting-for-reboot
          if [ "$expect_reboot" = away ]; then
            # TIME_EST 1: the page gives up after its own wait of about 23 s,
            # which nothing outside the program shows.
            sleep 26
            shoot outcome
          else
            # The transport's own sockets reconnect by themselves; the program
            # has connected again once the instrument added it as a client.
            for _ in $(seq 400); do [ "$(clients_added)" -gt "$added_before" ] && break; sleep 0.1; done
            [ "$(clients_added)" -gt "$added_before" ] || fail "the program did not connect again after the reboot"
            settle
            shoot outcome
          fi
        fi
        ;;
      cancel-transfer|quit-transfer)
        for _ in $(seq 300); do files_arrived && break; sleep 0.1; done
        files_arrived || fail "no file reached the instrument within 30 s of Start"
        # Photographed mid-way.
        sleep 0.5
        shoot transferring
        if [ "$action" = cancel-transfer ]; then
          # Cancel, alone below the progress bar while the files go over: the
          # button row starts 196 pixels down the page, 25 high.
          click_at 400 $(( 81 + 196 + 12 ))
          # The click itself stops the transfer, before any quit: the program
          # leaves the instrument (which reports the client removed) for the
          # device page, and the instrument's write count then stays as it is
          # for several write intervals while the program runs on.
          for _ in $(seq 300); do grep -q '^removed client ' "$work/sim.log" && break; sleep 0.1; done
          grep -q '^removed client ' "$work/sim.log" || fail "the program did not leave the instrument within 30 s of Cancel"
          writes_settled || fail "the writes went on after Cancel: $(writes_so_far) so far"
          running "$app_pid" || fail "the program ended after Cancel"
          writes_before_quit=$(writes_so_far)
          settle
          shoot cancelled
        else
          quit_program "$app_pid"
        fi
        ;;
    esac
  fi
fi

if kill -0 "$app_pid" 2>/dev/null; then
  # An alert or a dialog may hold the keyboard (so the keys may go astray):
  # a termination signal quits the same orderly way.
  send_keys Escape
  send_keys ctrl+q
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && kill -TERM "$app_pid"
  for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not quit within 25 s"
  wait "$app_pid" || fail "the program ended with $?"
fi
grep -q 'name="MainWindow"' "$settings" 2>/dev/null || fail "no MainWindow in the settings file after the quit"

kill -TERM "$sim_pid"
wait "$sim_pid" || fail "the instrument ended with $?"
record() { grep -E "^$1" "$work/sim.log"; }
count() { awk -v key="$1" 'index($0, key " ") == 1 { n = $(split(key, k, " ") + 1) } END { print n + 0 }' "$work/sim.log"; }

# The record ends with the reboots: without it every count below would read 0.
grep -q '^reboots ' "$work/sim.log" || fail "the instrument printed no record"
echo "--- the instrument's record"
grep -E '^(added client|removed client|clock set|start system update|write requests|deleted|file|reboots)' "$work/sim.log"

adds=$(record 'added client "Vesk System Updater"' | wc -l)
[ "$adds" -ge 1 ] || fail "the program did not ask to be added as a client"
starts=$(count "start system update requests")
[ "$starts" = "$expect_start" ] || fail "$starts StartSystemUpdate requests, expected $expect_start"
reboots=$(count "reboots")
writes=$(count "write requests")

case "$expect_reboot" in
  1)
    [ "$reboots" = 1 ] || fail "$reboots reboots, expected 1"
    # Connected again after the reboot: added and the clock set once more.
    [ "$adds" -ge 2 ] || fail "the program did not connect again after the reboot"
    ;;
  away) [ "$reboots" = 1 ] || fail "$reboots reboots, expected 1" ;;
  0) [ "$reboots" = 0 ] || fail "$reboots reboots, expected none" ;;
esac

case "$expect_writes" in
  none) [ "$writes" = 0 ] || fail "$writes writes reached the instrument, expected none" ;;
  partial)
    # "install.info", "release-notes.txt" and the image's 128 KiB blocks.
    all_writes=$(( 2 + (payload + 131071) / 131072 ))
    [ "$writes" -ge 1 ] || fail "no write reached the instrument"
    [ "$writes" -lt "$all_writes" ] || fail "all $writes writes reached the instrument: the transfer was not stopped"
    if [ -n "${writes_before_quit:-}" ]; then
      [ "$writes" = "$writes_before_quit" ] \
        || fail "$writes writes in all, $writes_before_quit when the program was quit after Cancel"
    fi
    ;;
  [0-9]*) [ "$writes" = "$expect_writes" ] || fail "$writes write requests, expected $expect_writes (none after the failed one)" ;;
  all)
    # Each listed file arrived whole: its MD5 as the archive tool computed it.
    while read -r _ file digest; do
      line=$(record "file \"/Updater/CurrentUpdater/$file\" ")
      [ -n "$line" ] || fail "$file did not reach the instrument"
      [ "${line##* }" = "$digest" ] || fail "$file arrived with MD5 ${line##* }, the archive's is $digest"
    done < <(grep '^md5 ' "$work/archive.out")
    ;;
esac

if [ "$scenario" = write-fails-at-block-2 ]; then
  # The image's first block arrived, nothing after the failed second one.
  image=$(record 'file "/Updater/CurrentUpdater/system-image.bin" ')
  [ "$(cut -d' ' -f3 <<<"$image")" = 131072 ] || fail "the image on the instrument is not its first block: $image"
fi
if [ "$scenario" = too-little-space ]; then
  # The update folder is emptied before the space is asked for.
  [ -n "$(record 'deleted "/Updater/CurrentUpdater"$')" ] || fail "the update folder was not emptied"
fi
if [ "$scenario" = add-refused ]; then
  [ "$(count "clock set")" = 0 ] || fail "the clock of an instrument that refused the client was set"
fi

echo "PASSED"
