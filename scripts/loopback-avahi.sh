#!/usr/bin/env bash
# A private avahi-daemon that answers on the loopback interface only, for the
# DNS-SD tests.
#   scripts/loopback-avahi.sh start [STATE_DIR]   start it (and a system bus if none is live)
#   scripts/loopback-avahi.sh stop  [STATE_DIR]   stop exactly the processes that start began
# STATE_DIR (default /tmp/vesk-loopback-avahi) holds the config, the log and
# the file "pids" with one "PID NAME" line per process started.
# start exits 0 once the daemon reports "Server startup complete", 1 when it
# cannot run here (the reason goes to standard error); nothing it started is
# left running after a failed start.
# The daemon is never started with its default config: that one would
# multicast on the machine's real network interfaces.
set -uo pipefail

action=${1:-}
state=${2:-/tmp/vesk-loopback-avahi}
pids="$state/pids"
bus_socket=/run/dbus/system_bus_socket

say() { echo "loopback-avahi: $*" >&2; }

bus_is_live() {
  [ -S "$bus_socket" ] && timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.ListNames >/dev/null 2>&1
}

avahi_on_bus() {
  timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'
}

# Whether PID still runs the program we started (guards against a reused PID).
is_ours() {
  local pid=$1 name=$2
  local comm
  comm=$(cat "/proc/$pid/comm" 2>/dev/null) && [ "$comm" = "$name" ]
}

stop_all() {
  [ -f "$pids" ] || return 0
  # Newest first: the daemon goes before the bus it is connected to.
  tac "$pids" | while read -r pid name; do
    [ -n "$pid" ] || continue
    is_ours "$pid" "$name" || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      is_ours "$pid" "$name" || break
      sleep 0.1
    done
    if is_ours "$pid" "$name"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$pids"
  # A system bus that we started leaves its socket and pid file behind.
  if ! bus_is_live; then
    rm -f "$bus_socket" /run/dbus/pid
  fi
}

start() {
  for tool in avahi-daemon dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null || { say "$tool is not installed"; return 1; }
  done
  if [ -s "$pids" ]; then
    say "already started (see $pids); stop it first"
    return 1
  fi
  mkdir -p "$state"
  : > "$pids"

  if ! bus_is_live; then
    mkdir -p /run/dbus
    # Left over from a bus that is gone; dbus-daemon refuses to start over them.
    rm -f "$bus_socket" /run/dbus/pid
    local bus_pid
    if ! bus_pid=$(dbus-daemon --system --fork --print-pid 2>"$state/dbus.log"); then
      say "cannot start a system bus: $(tr '\n' ' ' < "$state/dbus.log")"
      return 1
    fi
    echo "$bus_pid dbus-daemon" >> "$pids"
    for _ in $(seq 50); do bus_is_live && break; sleep 0.1; done
    bus_is_live || { say "the system bus did not come up"; stop_all; return 1; }
  fi

  if avahi_on_bus; then
    # Someone else's daemon may publish on real interfaces: not ours to use.
    say "another avahi-daemon already owns org.freedesktop.Avahi; not starting a second one"
    stop_all
    return 1
  fi

  cat > "$state/avahi-daemon.conf" <<'EOF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
EOF
  # The daemon keeps its pid file here and refuses to start over a stale one.
  mkdir -p /run/avahi-daemon
  if [ -f /run/avahi-daemon/pid ] && ! avahi-daemon -c 2>/dev/null; then
    rm -f /run/avahi-daemon/pid
  fi

  avahi-daemon -f "$state/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
    > "$state/avahi.log" 2>&1 < /dev/null &
  local avahi_pid=$!
  echo "$avahi_pid avahi-daemon" >> "$pids"

  for _ in $(seq 100); do
    grep -q "Server startup complete" "$state/avahi.log" && return 0
    is_ours "$avahi_pid" avahi-daemon || break
    sleep 0.1
  done
  say "avahi-daemon did not report \"Server startup complete\": $(tail -n 3 "$state/avahi.log" | tr '\n' ' ')"
  stop_all
  return 1
}

case "$action" in
  start) start ;;
  stop)  stop_all ;;
  *) echo "usage: $0 start|stop [STATE_DIR]" >&2; exit 2 ;;
esac
