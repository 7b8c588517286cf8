#!/usr/bin/env bash
# The real program finds simulated instruments the way it does on a user's
# desktop: announced through the loopback avahi-daemon that scripts/test.sh
# starts, the host target ("<hostname>.local.") resolved by the system's
# resolver through the NSS mDNS module. Return on the device page connects to
# the first instrument; screenshots of the empty device page, of the page with
# two instruments and of the connected header, in English and Japanese.
#   ProcessDiscoveryTest.sh PROGRAM SIMULATOR ARTIFACTS_DIR
# Runs on an X server of its own; exits 77 (skipped) without Xvfb, the X tools,
# the loopback daemon or the NSS mDNS module.
set -uo pipefail

app=$1
sim=$2
artifacts=$3
name=discovery

source "$(dirname "$0")/../../../../../support/process-test.sh"

require_display import avahi-browse getent ss
require_loopback_avahi
start_work
own_user

run_language() {
  local lang=$1 tag=$2
  local home="$work/home-$tag"
  mkdir -p "$home"

  # The first instrument answers at the address the host target resolves to;
  # the second is only listed.
  # The address is the machine's own: another program may hold the port for
  # a while, so the start is tried again for up to half a minute. An
  # instrument that cannot have the port ends at once; one that runs on is
  # waited for (30 s at most), however slowly the machine starts it.
  local sim_a=""
  for _ in $(seq 30); do
    HOME="$home" "$sim" --host "$address" --port 50000 --product "Vesk dornhelia" --version 2.1.0 \
      --advertise "Vesk dornhelia" >"$work/sim-a-$tag.log" 2>&1 &
    sim_a=$!
    for _ in $(seq 300); do
      grep -q "^rpc " "$work/sim-a-$tag.log" && break
      kill -0 "$sim_a" 2>/dev/null || break
      sleep 0.1
    done
    grep -q "^rpc " "$work/sim-a-$tag.log" && break
    if kill -0 "$sim_a" 2>/dev/null; then
      pids+=("$sim_a")
      fail "[$tag] the first instrument runs but did not serve within 30 s of its start"
    fi
    wait "$sim_a" 2>/dev/null
    sim_a=""
    sleep 1
  done
  [ -n "$sim_a" ] || fail "[$tag] the first instrument could not start: $(cat "$work/sim-a-$tag.log")"
  pids+=("$sim_a")
  HOME="$home" "$sim" --host 127.0.0.3 --port 50000 --product "Vesk ulvek" --version 1.0.0 \
    --advertise "Vesk ulvek" >"$work/sim-b-$tag.log" 2>&1 &
  local sim_b=$!
  pids+=("$sim_b")
  wait_announced "Vesk dornhelia" "$work/sim-a-$tag.log" "$tag"
  wait_announced "Vesk ulvek" "$work/sim-b-$tag.log" "$tag"

  HOME="$home" LANG="$lang" "$app" >"$work/app-$tag.log" 2>&1 &
  local app_pid=$!
  pids+=("$app_pid")
  wait_window "$app_pid" "$tag"
  measure_window

  # The program resolves each instance through the daemon as well, which takes
  # a few seconds on loopback.
  wait_listed 2 "$tag"
  settle
  shoot "two-devices-$tag"

  # Return on the device page: the list has the focus and row 0 selected. The
  # connection shows as the program's TCP connection to the first instrument;
  # a connect resolves the ".local" name first, which can take seconds on a
  # loaded machine. One press: a second would hide a press the program lost.
  connected_to_first() { connected_to "$app_pid" "$address" 50000; }
  key Return
  for _ in $(seq 300); do connected_to_first && break; sleep 0.1; done
  connected_to_first || fail "[$tag] no connection to the instrument at $address:50000 within 30 s of Return"
  # The instrument reports the client it added once the program has asked.
  for _ in $(seq 300); do grep -q '^added client' "$work/sim-a-$tag.log" && break; sleep 0.1; done
  settle
  shoot "connected-$tag"

  # Quit; the program's disconnect removes its client from the instrument.
  quit_program "$app_pid"

  kill -TERM "$sim_a" "$sim_b"
  wait "$sim_a" "$sim_b"
  pids=()
  for _ in $(seq 50); do withdrawn "Vesk dornhelia" && withdrawn "Vesk ulvek" && break; sleep 0.2; done

  grep -q 'added client "Vesk System Updater" "1.0.7"' "$work/sim-a-$tag.log" \
    || fail "[$tag] the program did not connect to the first instrument"
  grep -q "clock set 1 times" "$work/sim-a-$tag.log" || fail "[$tag] the instrument's clock was not set once"
  grep -q "added client" "$work/sim-b-$tag.log" && fail "[$tag] the program connected to the second instrument too"

  # The empty device page, with both instruments gone.
  HOME="$home" LANG="$lang" "$app" >"$work/app-empty-$tag.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_window "$app_pid" "$tag, second start"
  settle
  shoot "empty-$tag"
  stop_all
  echo "[$tag] passed"
}

run_language C.UTF-8 en
run_language ja_JP.UTF-8 ja
echo "PASSED"
