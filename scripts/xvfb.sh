# An X server of the caller's own for the scripts that run the program or its
# GUI tests without a desktop (sourced by scripts/test.sh, scripts/run.sh and
# the process-level test runs; not run on its own).
#
#   xvfb_start DIR SECONDS [setsid]
#       Starts Xvfb on a display number of its own, never :0 (the display that
#       JUCE and other X clients fall back on without DISPLAY: a program there
#       must not find a server that goes away under it), and waits up to
#       SECONDS for it to be ready. Then `xvfb_pid` is set, DISPLAY exported,
#       and the status is 0. Otherwise the status is 1, nothing started is
#       left running, and the server's error output is in DIR/xvfb.log.
#       With "setsid" the server runs in a session of its own, out of reach of
#       a Ctrl-C in the terminal (a program quitting needs its display still).
#   xvfb_stop
#       Stops the server xvfb_start started: SIGTERM, then SIGKILL after 5 s.

xvfb_pid=""

xvfb_start() {
  local dir=$1 seconds=$2 launcher=() first attempt status
  if [ "${3:-}" = setsid ]; then launcher=(setsid); fi
  # Numbers from 100 up, from one that depends on this shell, so that runs
  # started together rarely try the same one; a server that finds its
  # display taken ends at once, and the next number is tried.
  first=$(( $$ % 800 ))
  for attempt in $(seq 0 19); do
    xvfb_try "$dir" "$seconds" $(( 100 + (first + attempt) % 800 )) "${launcher[@]}"
    status=$?
    [ "$status" = 1 ] || return "$status"
  done
  return 1
}

# One try on display :NUMBER: 0 when the server is ready (xvfb_pid set,
# DISPLAY exported), 1 when it ended at once (its display taken), 2 when it
# was neither ready nor gone within the time (then it is stopped, and no other
# number would fare better).
xvfb_try() {
  local dir=$1 seconds=$2 number=$3 _
  shift 3
  rm -f "$dir/display"
  # -noreset: an X server resets whenever its last client leaves, and a
  # program connecting at that moment gets atoms the server no longer knows.
  "$@" Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq $(( seconds * 10 ))); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$dir/display" ]; then
    export DISPLAY=":$(head -n 1 "$dir/display")"
    return 0
  fi
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    xvfb_stop
    return 2
  fi
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}

xvfb_stop() {
  [ -n "$xvfb_pid" ] || return 0
  # Only the process started here: its number may have been reused.
  if [ "$(cat "/proc/$xvfb_pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    local _
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
  fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  return 0
}
