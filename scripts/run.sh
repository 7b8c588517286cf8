#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
#   scripts/run.sh          the program, against the maker's servers
#   scripts/run.sh --demo   the program, a simulated instrument and a local
#                           update server with an update for it, all on this
#                           machine, so that a whole update can be clicked through
# Without a display it runs under an Xvfb of its own, saves a screenshot of
# the window once it has settled (build/release/screenshot.png, or the file
# named by VESK_SCREENSHOT) and keeps running until interrupted (Ctrl-C).
# Everything it started is stopped on the way out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
build="$root/build/release"
if [ "$demo" = 1 ]; then
  # The simulated instrument, the update server and the update-archive builder
  # are test peers: they are configured with the tests, but only they and the
  # program are built.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target VeskSystemUpdater vesk-instrument-sim vesk-update-server \
    vesk-make-update-archive
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)"
fi

app="$build/Products/Common/Applications/SystemUtilities/SystemUpdater/VeskSystemUpdater"
title="Vesk System Updater"

if [ "$demo" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app"
fi

source "$root/scripts/xvfb.sh"
screenshot=${VESK_SCREENSHOT:-$build/screenshot.png}
state=$(mktemp -d /tmp/vesk-run.XXXXXX)
app_pid=""
sim_pid=""
server_pid=""
avahi_started=0

# Sends a signal to one process we started and waits for it, killing it after 10 s.
stop_process() {
  local pid=$1 signal=$2
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop() {
  trap - EXIT INT TERM
  # The program first (it writes its settings on the way out), then what it
  # talked to, then the X server.
  stop_process "$app_pid" TERM
  stop_process "$sim_pid" INT
  stop_process "$server_pid" INT
  if [ "$avahi_started" = 1 ]; then
    bash "$root/scripts/loopback-avahi.sh" stop "$state/avahi" || true
  fi
  xvfb_stop
  rm -rf "$state"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Waits up to 10 s for a line starting with "$2 " in file $1 while process $3
# runs; prints the rest of the line.
printed_value() {
  local file=$1 key=$2 pid=$3
  for _ in $(seq 100); do
    if grep -q "^$key " "$file" 2>/dev/null; then
      grep -m 1 "^$key " "$file" | cut -d ' ' -f 2-
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

if [ "$demo" = 1 ]; then
  sim="$build/tools/instrument-sim/vesk-instrument-sim"
  server="$build/tools/update-server/vesk-update-server"
  make_archive="$build/tools/update-archive/vesk-make-update-archive"
  product="Vesk ulvek"
  device_name="$product (demo)"
  # DNS-SD resolves the announcement to the host's loopback address, and the
  # program always connects to an instrument's fixed port.
  sim_host=127.0.0.1
  sim_port=50000

  # DNS-SD: the machine's own avahi-daemon when one runs, else a private one
  # that answers on the loopback interface only.
  if timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'; then
    echo "Advertising through the running avahi-daemon."
  elif bash "$root/scripts/loopback-avahi.sh" start "$state/avahi"; then
    avahi_started=1
    echo "Advertising through a loopback-only avahi-daemon."
  else
    echo "No avahi-daemon: the instrument will not be discovered." >&2
  fi

  "$make_archive" --archives "$state/archives" --list "$state/ProductVersionInfo.xml" \
    --product "$product" --version 1.1 --architecture cm3 >/dev/null

  # The update check asks for the application-update feed with the program's
  # client code; the feed offers the program's own version, so "Check For
  # Updates..." reports it up to date.
  client_code=$(sed -n 's/.*defaultClientCode = "\([^"]*\)".*/\1/p' \
    "$root/Products/Common/Applications/Source/ServerEndpoints.h")
  "$server" --host 127.0.0.1 --port 0 --list-file "$state/ProductVersionInfo.xml" --archives "$state/archives" \
    --feed 1.0.7 --client-code "$client_code" > "$state/server.out" 2> "$state/server.err" &
  server_pid=$!
  if ! base=$(printed_value "$state/server.out" base "$server_pid"); then
    echo "The update server did not start: $(cat "$state/server.err")" >&2
    exit 1
  fi

  "$sim" --host "$sim_host" --port "$sim_port" --advertise "$device_name" --product "$product" --version 1.0 \
    --architecture cm3 --reboot-ms 3000 > "$state/sim.out" 2> "$state/sim.err" &
  sim_pid=$!
  if ! rpc=$(printed_value "$state/sim.out" rpc "$sim_pid"); then
    echo "The simulated instrument did not start (is port $sim_port on $sim_host taken?):" \
         "$(cat "$state/sim.err")" >&2
    exit 1
  fi

  export VESK_UPDATER_SERVER_BASE="$base"
  echo "Simulated instrument \"$device_name\" ($product 1.0) at $rpc"
  echo "Update server at $base offers $product 1.1:"
  grep '^archive ' "$state/server.out" | sed 's/^archive /  /'
fi

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # In a session of its own, so that Ctrl-C reaches only the program, which
  # still needs its display while it writes its settings and quits.
  if ! xvfb_start "$state" 10 setsid; then
    echo "No display and Xvfb did not start: $(cat "$state/xvfb.log")" >&2
    exit 1
  fi
  echo "No display: running \"$title\" under Xvfb on $DISPLAY."
fi

"$app" &
app_pid=$!

if [ -n "$xvfb_pid" ]; then
  if window=$(timeout 30 xdotool search --sync --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$window" ]; then
    sleep 2
    mkdir -p "$(dirname "$screenshot")"
    import -window root "$screenshot" && echo "Screenshot of the window: $screenshot"
  else
    echo "The window did not appear within 30 s." >&2
  fi
fi

echo "Running until interrupted (Ctrl-C)."
wait "$app_pid" || true
app_pid=""
