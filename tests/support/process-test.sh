# Shared pieces of the process-level runs of the real program under an X
# server (sourced by the Process*Test.sh scripts; not run on its own).
#
# A script sets `name` (used for its work folder and screenshot names) and
# `artifacts` before sourcing, then calls what it needs:
#   require_display TOOL...    skip without Xvfb, the X tools or the tools named
#   require_loopback_avahi     skip without the loopback daemon; sets `address`,
#                              what the machine's ".local" host target resolves to
#   start_work                 the work folder `work`, `pids` stopped at exit,
#                              and an X server of the run's own as DISPLAY
#   own_user [LANG]            a HOME of its own and a clean environment
# Skips exit 77, which ctest reports as skipped. A failure (`fail`) names
# what it saw: every xdotool step with its status, the focused window, the
# threads and sockets of each process the run started, and their logs.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"

skip() { echo "SKIPPED: $*"; exit 77; }

# JUCE's debug build (the sanitizer variants) prints every X error that the
# program's X calls get back; an X server without a window manager lacks
# atoms the window code asks for, so every run has lines like
#   ERROR: X returned BadAtom (invalid Atom parameter) for operation X_GetProperty
# They are left out of the logs below and counted instead.
x_error_noise='^ERROR: X returned BadAtom .* for operation X_(GetProperty|ChangeProperty)'

dump_logs() {
  local f noise
  for f in "$work"/*.log; do
    [ -f "$f" ] || continue
    echo "--- $f"
    grep -Ev "$x_error_noise" "$f"
    noise=$(grep -Ec "$x_error_noise" "$f")
    [ "$noise" = 0 ] || echo "($noise lines \"ERROR: X returned BadAtom ... X_GetProperty / X_ChangeProperty\" left out:" \
      "JUCE's debug build prints each X error, and an X server without a window manager lacks those atoms;" \
      "they are not a cause)"
  done
}

fail() {
  echo "FAILED: $*"
  if [ -n "${DISPLAY:-}" ] && [ -n "${artifacts:-}" ]; then
    import -window root "$artifacts/process-$name-failure.png" 2>/dev/null \
      && echo "screenshot: $artifacts/process-$name-failure.png"
  fi
  diagnose
  dump_logs
  exit 1
}

require_display() {
  local tool
  for tool in Xvfb xdpyinfo xwininfo xdotool "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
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
    # The resolver answers no IPv4 name at all on a machine whose only IPv4
    # address is 127.0.0.1 (AI_ADDRCONFIG), whatever the daemon knows.
    "") skip "$host_target does not resolve: the NSS mDNS module (libnss-mdns) is missing or not in" \
          "/etc/nsswitch.conf, or the machine has no IPv4 address besides 127.0.0.1" ;;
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

# The run's own X server: the keyboard focus, which xdotool's key presses
# follow, is then the run's alone, whatever else shows windows meanwhile (the
# suite's in-process GUI tests, another run, a desktop). It goes after every
# process in `pids`, at exit.
start_display() {
  xvfb_start "$work" 30 || fail "the run's X server did not start within 30 s: $(tr '\n' ' ' < "$work/xvfb.log")"
  xdpyinfo >/dev/null 2>&1 || fail "the run's X server on $DISPLAY does not answer"
}

start_work() {
  work=$(mktemp -d "/tmp/vesk-$name.XXXXXX")
  pids=()
  window=""
  window_pid=""
  menu_height=0
  trap 'stop_all; xvfb_stop; rm -rf "$work"' EXIT
  mkdir -p "$artifacts"
  start_display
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

# Every xdotool call goes through here: what it was asked, its status and
# what it said go to the step record, which a failure shows.
xdo() {
  local out rc said
  out=$(xdotool "$@" 2>"$work/xdotool.err")
  rc=$?
  said=$(tr '\n' ' ' < "$work/xdotool.err")
  echo "$(date +%T.%3N) xdotool $* -> status $rc${out:+; printed: ${out//$'\n'/ }}${said:+; said: $said}" \
    >>"$work/xdotool-steps.txt"
  [ -z "$out" ] || printf '%s\n' "$out"
  return "$rc"
}

# The map state of window $1: IsViewable, IsUnMapped, IsUnviewable, or gone.
# xwininfo asks for a click on a window when the id it is given is none: only
# a number goes to it, and never without a bound.
map_state() {
  local state=""
  [[ "$1" =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] \
    && state=$(timeout 10 xwininfo -id "$1" 2>/dev/null | awk '/Map State:/ { print $3 }')
  echo "${state:-gone}"
}

# Looks for the window of process $1 titled "Vesk System Updater" that is
# shown, and sets `window` and `window_pid`; returns 1 while there is none.
# While JUCE builds the main window it makes and destroys a window or two
# before it maps the one it keeps, and xdotool lists windows that are not
# mapped: only a viewable one counts. Each window found goes to the step
# record with its map state.
# Only this process's windows count: a second instance's may be there too.
find_window() {
  local pid=$1 id state found="" seen=""
  for id in $(xdo search --pid "$pid" --name "^Vesk System Updater\$"); do
    state=$(map_state "$id")
    seen+=" $id $state,"
    [ "$state" = IsViewable ] && [ -z "$found" ] && found=$id
  done
  echo "    windows of $pid:${seen:- none}" >>"$work/xdotool-steps.txt"
  [ -n "$found" ] || return 1
  window=$found
  window_pid=$pid
}

# Waits up to 60 s for the shown window of process $1 (find_window); a
# failure says what went wrong: the program ended, or no window came. $2,
# when given, is put in front of the failure's text. xdotool is asked again
# and again rather than left waiting with --sync: an X error during one
# search (a window going away while it looks, say) ends that search at once.
wait_window() {
  local pid=$1 prefix=${2:+[$2] } until=$((SECONDS + 60))
  window=""
  while [ "$SECONDS" -lt "$until" ]; do
    find_window "$pid" && return 0
    running "$pid" || fail "${prefix}the program ended before it showed a window"
    sleep 0.2
  done
  fail "${prefix}no window titled \"Vesk System Updater\" shown within 60 s"
}

# Waits up to 30 s for the instrument whose output goes to file $2 to have
# registered instance $1 (an announcement of that name left by an earlier
# run must not stand in for it), then up to 30 s for avahi to list it
# resolved. $3, when given, is put in front of a failure's text.
wait_announced() {
  local name=$1 log=$2 prefix=${3:+[$3] }
  for _ in $(seq 300); do grep -qF "advertised \"$name\" " "$log" && break; sleep 0.1; done
  grep -qF "advertised \"$name\" " "$log" \
    || fail "${prefix}the instrument did not register \"$name\": $(grep -h 'advertised\|DNS-SD' "$log" | tr '\n' ' ')"
  for _ in $(seq 150); do announced "$name" && return 0; sleep 0.2; done
  fail "${prefix}\"$name\" was not announced within 30 s"
}

# Presses keys in the program's window. The window gets the X focus in the
# same xdotool call, right before the keys (no window manager gives it the
# focus otherwise); should the window have gone meanwhile, xdotool reports
# BadWindow or BadMatch and presses nothing, and the window is looked for
# again. Returns 1, with nothing pressed, once the program has ended or
# after five tries.
send_keys() {
  for _ in 1 2 3 4 5; do
    [ -n "$window" ] && xdo windowfocus --sync "$window" key --clearmodifiers "$@" >/dev/null && return 0
    running "$window_pid" || return 1
    sleep 0.5
    find_window "$window_pid"
  done
  return 1
}

# send_keys for presses the run needs: when they cannot be made, the run
# fails there, saying why, rather than later for what did not happen.
key() {
  send_keys "$@" && return 0
  running "$window_pid" || fail "the program ended before \"$*\" could be pressed"
  fail "\"$*\" could not be pressed in the program's window"
}

# Clicks at ($1, $2) of the main component, below the menu bar
# (measure_window), looking for the window again should it have gone.
click_at() {
  for _ in 1 2 3 4 5; do
    [ -n "$window" ] && xdo mousemove --window "$window" "$1" $(( menu_height + $2 )) click 1 >/dev/null && return 0
    running "$window_pid" || fail "the program ended before the click at ($1, $2)"
    sleep 0.5
    find_window "$window_pid"
  done
  fail "no click at ($1, $2) in the program's window"
}

# The window holds the menu bar above the 800 x 600 main component: sets
# `menu_height`.
measure_window() {
  local geometry="" HEIGHT=""
  for _ in 1 2 3 4 5; do
    geometry=$(xdo getwindowgeometry --shell "$window") && break
    find_window "$window_pid"
  done
  eval "$(grep '^HEIGHT=' <<<"$geometry")"
  [ -n "$HEIGHT" ] || fail "xdotool gave no size of the program's window"
  menu_height=$(( HEIGHT - 600 ))
  [ "$menu_height" -ge 0 ] || fail "the window is only $HEIGHT pixels high"
}

# The colour ("#RRGGBB") at ($1, $2) of the main component as the window
# shows it now; nothing when the window cannot be read.
pixel_at() {
  import -window "$window" -crop "1x1+$1+$(( menu_height + $2 ))" -depth 8 txt:- 2>/dev/null \
    | awk 'NR == 2 { print $3 }'
}

# Waits until the window looks the same twice 0.3 s apart (at most $1 s,
# 5 by default): the program has painted what it shows. For the screenshots
# people look at; a page that keeps moving is photographed at the end.
settle() {
  local before="" now until=$((SECONDS + ${1:-5}))
  while [ "$SECONDS" -lt "$until" ]; do
    now=$(import -window "$window" rgb:- 2>/dev/null | md5sum) || now=""
    [ -n "$now" ] && [ "$now" = "$before" ] && return 0
    before=$now
    sleep 0.3
  done
}

# Whether the page's list (the device list, or the version list) shows at
# least $1 rows: the list starts 162 pixels down the main component, rows 44
# high, and an entry's row is painted in a row colour, while the list's
# empty part (and the line that says the device page waits for a device)
# shows the list's own colour. Looked at near the rows' right end, where no
# name reaches; the list's foot, in its own colour, shows that the list has
# been painted at all.
list_background="#1B1B1B"
list_shows() {
  local row foot
  foot=$(pixel_at 640 420)
  row=$(pixel_at 640 $(( 162 + ($1 - 1) * 44 + 22 )))
  [ "$foot" = "$list_background" ] && [ -n "$row" ] && [ "$row" != "$list_background" ]
}

# Waits up to 60 s for the page's list to show $1 rows (list_shows): on the
# device page, discovery resolves each instrument through the daemon, which
# takes a few seconds on loopback, longer on a loaded machine; the version
# page fetches its list. $2, when given, is put in front of a failure's text.
wait_listed() {
  local rows=$1 prefix=${2:+[$2] } until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do
    list_shows "$rows" && return 0
    running "$window_pid" || fail "${prefix}the program ended while its list was awaited"
    sleep 0.3
  done
  fail "${prefix}the page's list did not show $rows rows within 60 s"
}

# Starts the program ($app) with its output in app.log: sets `app_pid`,
# `window` and `menu_height`, and waits for the device list to show every
# announced instrument.
start_program() {
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_window "$app_pid"
  measure_window
  wait_listed "$(announced_names | wc -l)"
}

# Whether process $1 holds an established TCP connection to $2:$3.
connected_to() {
  ss -tnpH state established "( dport = :$3 )" 2>/dev/null \
    | grep -E "[[:space:]]\[?(::ffff:)?${2//./\\.}\]?:$3[[:space:]]" | grep -q "pid=$1,"
}

# Ctrl+Q quits through the File menu's quit command: pressed again (up to
# five times, 4 s apart) should the key go astray. Fails unless process $1
# ends within 30 s with status 0.
quit_program() {
  local pid=$1
  for _ in 1 2 3 4 5; do
    # Nothing pressed: the program has ended, or is ending and has taken its
    # window down.
    send_keys ctrl+q || break
    for _ in $(seq 40); do running "$pid" || break 2; sleep 0.1; done
  done
  for _ in $(seq 100); do running "$pid" || break; sleep 0.1; done
  running "$pid" && fail "the program did not quit within 30 s of Ctrl+Q"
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
  for _ in $(seq 300); do
    base=$(awk '$1 == "base" { print $2 }' "$work/server.log" 2>/dev/null)
    [ -n "$base" ] && break
    running "$server_pid" || break
    sleep 0.1
  done
  [ -n "$base" ] || fail "the update server printed no base URL within 30 s of its start"
  server_port=${base##*:}
  export VESK_UPDATER_SERVER_BASE=$base
}

# Whether process $1 holds an open connection to the update server.
downloading() {
  ss -tnpH state established "( dport = :$server_port )" 2>/dev/null | grep -q "pid=$1,"
}

# The threads of process $1 (state and where each waits in the kernel) and
# its sockets; a Unix socket is named by what its peer is bound to (the
# DNS-SD daemon's socket, the system bus, the X server).
describe_process() {
  local p=$1 task state
  running "$p" || { echo "process $p: ended"; return 0; }
  echo "process $p: $(tr '\0' ' ' < "/proc/$p/cmdline" | cut -c1-200)"
  for task in /proc/"$p"/task/*; do
    # The state follows the name in parentheses, which may hold blanks.
    state=$(sed 's/.*) //' "$task/stat" 2>/dev/null | cut -d' ' -f1)
    echo "  thread ${task##*/} \"$(cat "$task/comm" 2>/dev/null)\": state $state, waiting in $(cat "$task/wchan" 2>/dev/null)"
  done
  ss -tanpx 2>/dev/null | awk -v pid="pid=$p," '
    $1 ~ /^u_/ { bound[$6] = $5; owner[$6] = $NF }
    index($0, pid) { mine[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        split(mine[i], f, " ")
        if (f[1] !~ /^u_/) { print "  " f[1] " " f[2] " " f[5] " -> " f[6]; continue }
        if (f[2] == "LISTEN") { print "  unix listening at " f[5]; continue }
        peer = f[8]
        if (peer in bound && bound[peer] != "*") {
          who = owner[peer]; sub(/^users:\(\("/, "", who); sub(/".*/, "", who)
          print "  unix " f[2] " -> " bound[peer] " (" who ")"
        } else unnamed++
      }
      if (unnamed) print "  (" unnamed " more Unix sockets without a bound peer: pairs within a process)"
    }'
}

# What a failure can see besides the logs: the focused window, the windows of
# the program, each started process, and the xdotool steps.
diagnose() {
  local focus p
  echo "--- at the failure"
  if [ -n "${DISPLAY:-}" ]; then
    # Its warnings (a focus on the root or on none) stay out of the id.
    focus=$(timeout 10 xdotool getwindowfocus -f 2>/dev/null)
    echo "focused window: $focus \"$(timeout 10 xdotool getwindowname "$focus" 2>/dev/null)\" $(map_state "$focus")"
    if [ -n "${window_pid:-}" ]; then
      echo "windows of the program $window_pid (the one in use: ${window:-none}):"
      for p in $(timeout 10 xdotool search --pid "$window_pid" --name . 2>/dev/null); do
        echo "  $p \"$(timeout 10 xdotool getwindowname "$p" 2>/dev/null)\" $(map_state "$p")"
      done
    fi
  fi
  for p in "${pids[@]}"; do
    describe_process "$p"
  done
  if [ -s "$work/xdotool-steps.txt" ]; then
    cp "$work/xdotool-steps.txt" "$artifacts/process-$name-xdotool-steps.txt" 2>/dev/null
    echo "--- the last xdotool steps (all of them: $artifacts/process-$name-xdotool-steps.txt)"
    tail -n 40 "$work/xdotool-steps.txt"
  fi
}
