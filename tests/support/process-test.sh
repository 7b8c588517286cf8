# Shared pieces of the process-level runs of the real program under an X
# server (sourced by the Process*Test.sh scripts; not run on its own).
#
# A script sets `name` (used for its work folder and screenshot names) and
# `artifacts` before sourcing, then calls what it needs:
#   require_display TOOL...    skip without a display or without the tools
#   require_loopback_avahi     skip without the loopback daemon; sets `address`,
#                              what the machine's ".local" host target resolves to
#   start_work                 the work folder `work`, `pids` stopped at exit
#   own_user [LANG]            a HOME of its own and a clean environment
# Skips exit 77, which ctest reports as skipped.

skip() { echo "SKIPPED: $*"; exit 77; }

dump_logs() {
  local f
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
}

fail() {
  echo "FAILED: $*"
  if [ -n "${DISPLAY:-}" ] && [ -n "${artifacts:-}" ]; then
    import -window root "$artifacts/process-$name-failure.png" 2>/dev/null
  fi
  dump_logs
  exit 1
}

require_display() {
  [ -n "${DISPLAY:-}" ] || skip "no X display (scripts/test.sh runs this under Xvfb)"
  local tool
  for tool in xdpyinfo "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  xdpyinfo >/dev/null 2>&1 || skip "the X display $DISPLAY does not answer"
}

# Instruments are announced through the loopback avahi-daemon that
# scripts/test.sh starts; the program resolves their host target
# ("<hostname>.local.") through the system's resolver and the NSS mDNS module.
require_loopback_avahi() {
  [ "${VESK_AVAHI_RUNNING:-0}" = 1 ] || skip "no loopback avahi-daemon (scripts/test.sh starts one)"
  local host_target
  host_target="$(hostname).local"
  address=$(timeout 10 getent ahostsv4 "$host_target" 2>/dev/null | awk 'NR == 1 { print $1 }')
  case "$address" in
    127.*) ;;
    "") skip "$host_target does not resolve: the NSS mDNS module (libnss-mdns) is missing or not in /etc/nsswitch.conf" ;;
    *) skip "$host_target resolves to $address, not to a loopback address" ;;
  esac
}

# Every process in `pids` gets SIGTERM, then SIGKILL after 5 s.
stop_all() {
  local p
  for p in "${pids[@]}"; do
    kill -TERM "$p" 2>/dev/null
  done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  pids=()
}

start_work() {
  work=$(mktemp -d "/tmp/vesk-$name.XXXXXX")
  pids=()
  trap 'stop_all; rm -rf "$work"' EXIT
  mkdir -p "$artifacts"
}

own_user() {
  export HOME="$work/home"
  mkdir -p "$HOME"
  unset XDG_DATA_HOME XDG_CONFIG_HOME VESK_DNSSD_LIBRARY LANGUAGE LC_ALL LC_MESSAGES
  export LANG="${1:-C.UTF-8}"
  # The version list and the update check start at once: a loopback port
  # where nothing listens, never the network (a script with a server of its
  # own sets its address instead).
  export VESK_UPDATER_SERVER_BASE=http://127.0.0.1:9
  export AVAHI_COMPAT_NOWARN=1
  # In a sanitizer build the program's own leaks are checked by the in-process
  # tests; here the X and Avahi libraries, which the program loads and unloads
  # at run time, would be reported with frames no one can name.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  settings="$HOME/.config/VESK/Vesk System Updater/Vesk System Updater.preferences"
}

shoot() {
  local shot="$artifacts/process-$name-$1.png"
  import -window root "$shot" || fail "no screenshot $shot"
  echo "screenshot: $shot"
}

# Whether avahi lists the instance resolved (its parsable output writes a
# blank as "\032").
vesk_type=_vesk-synth._tcp
escaped() { printf '%s' "${1// /\\032}"; }
# The listing is read whole before it is searched: a search that stopped at
# the first match would cut avahi-browse off, and with pipefail that broken
# pipe would read as no match.
listed() {
  local mark=$1 name=$2 listing
  listing=$(timeout 10 avahi-browse "$3" "$vesk_type" 2>/dev/null)
  # Through the environment: awk would read the backslashes of -v values.
  MARK=$mark NAME=$(escaped "$name") TYPE=$vesk_type awk -F';' \
    '($1 == ENVIRON["MARK"] || ENVIRON["MARK"] == "") && $4 == ENVIRON["NAME"] && $5 == ENVIRON["TYPE"] { found = 1 }
     END { exit !found }' <<<"$listing"
}
announced() { listed = "$1" -prt; }
withdrawn() { ! listed "" "$1" -pt; }

# The names of the announced instruments, in the device list's order.
announced_names() {
  timeout 10 avahi-browse -prt "$vesk_type" 2>/dev/null | awk -F';' '$1 == "=" { print $4 }' \
    | sed 's/\\032/ /g' | LC_ALL=C sort -u
}

# Whether process $1 still runs (a child that ended stays a zombie until it
# is waited for, and kill -0 still reaches it).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to 30 s for the window of process $1 and sets `window`; a failure
# says what went wrong: the program ended, or no window came, with what
# xdotool last said. $2, when given, is put in front of the failure's text.
# Only this process's windows count: other runs may show windows of the same
# title on the same display meanwhile. xdotool is asked again and again
# rather than left waiting with --sync: an X error during one search (a
# window going away while it looks, say) ends that search at once.
wait_window() {
  local pid=$1 prefix=${2:+[$2] }
  window=""
  for _ in $(seq 150); do
    window=$(xdotool search --pid "$pid" --name "^Vesk System Updater\$" 2>"$work/xdotool.log" | head -n 1)
    [ -n "$window" ] && return 0
    running "$pid" || fail "${prefix}the program ended before it showed a window"
    sleep 0.2
  done
  fail "${prefix}no window titled \"Vesk System Updater\" within 30 s (xdotool: $(tr '\n' ' ' < "$work/xdotool.log"))"
}

# Waits up to 10 s for the instrument whose output goes to file $2 to have
# registered instance $1 (an announcement of that name left by an earlier
# run must not stand in for it), then up to 10 s for avahi to list it
# resolved. $3, when given, is put in front of a failure's text.
wait_announced() {
  local name=$1 log=$2 prefix=${3:+[$3] }
  for _ in $(seq 100); do grep -qF "advertised \"$name\" " "$log" && break; sleep 0.1; done
  grep -qF "advertised \"$name\" " "$log" \
    || fail "${prefix}the instrument did not register \"$name\": $(grep -h 'advertised\|DNS-SD' "$log" | tr '\n' ' ')"
  for _ in $(seq 50); do announced "$name" && return 0; sleep 0.2; done
  fail "${prefix}\"$name\" was not announced"
}

# Starts the program ($app) with its output in app.log: sets `app_pid` and
# `window`, then gives discovery time to list what is announced (resolving
# through the daemon takes a few seconds on loopback).
start_program() {
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_window "$app_pid"
  sleep "${VESK_DISCOVERY_SETTLE_SECONDS:-8}"
}

# Keys go to the focused window; should anything else on the display take the
# focus meanwhile, the window is focused again first.
key() { xdotool windowfocus --sync "$window" key --clearmodifiers "$@" 2>/dev/null; }

# Whether process $1 holds an established TCP connection to $2:$3.
connected_to() {
  ss -tnpH state established "( dport = :$3 )" 2>/dev/null \
    | grep -E "[[:space:]]\[?(::ffff:)?${2//./\\.}\]?:$3[[:space:]]" | grep -q "pid=$1,"
}

# Ctrl+Q quits through the File menu's quit command: pressed again should
# the key go astray. Fails unless process $1 ends within 20 s with status 0.
quit_program() {
  local pid=$1
  for _ in 1 2 3 4 5; do
    key ctrl+q
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.1; done
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not quit within 20 s of Ctrl+Q"
  wait "$pid" || fail "the program ended with $?"
}

# The client code the program sends with its update check, read where the
# program has it, so that the local update server answers its feed.
program_client_code() {
  sed -n 's/.*defaultClientCode = "\([^"]*\)".*/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../../Products/Common/Applications/Source/ServerEndpoints.h"
}

# Starts the local update server with the given options; sets `base` (its
# URL) and `server_port`, and points the program at it.
start_update_server() {
  local server=$1
  shift
  "$server" --host 127.0.0.1 --port 0 --client-code "$(program_client_code)" "$@" >"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  base=""
  for _ in $(seq 50); do
    base=$(awk '$1 == "base" { print $2 }' "$work/server.log" 2>/dev/null)
    [ -n "$base" ] && break
    sleep 0.1
  done
  [ -n "$base" ] || fail "the update server printed no base URL"
  server_port=${base##*:}
  export VESK_UPDATER_SERVER_BASE=$base
}

# Whether process $1 holds an open connection to the update server.
downloading() {
  ss -tnpH state established "( dport = :$server_port )" 2>/dev/null | grep -q "pid=$1,"
}
