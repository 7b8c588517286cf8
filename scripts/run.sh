#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
# Without a display it runs under an Xvfb of its own, saves a screenshot of
# the window once it has settled (build/release/screenshot.png, or the file
# named by VESK_SCREENSHOT) and keeps running until interrupted (Ctrl-C).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
cmake --build "$root/build/release" -j "$(nproc)"

app="$root/build/release/Products/Common/Applications/SystemUtilities/SystemUpdater/VeskSystemUpdater"
title="Vesk System Updater"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app"
fi

screenshot=${VESK_SCREENSHOT:-$root/build/release/screenshot.png}
state=$(mktemp -d /tmp/vesk-run.XXXXXX)
xvfb_pid=""
app_pid=""

stop() {
  trap - EXIT INT TERM
  # The program first (it writes its settings on the way out), then the X server.
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap stop EXIT
trap 'exit 130' INT TERM

# In a session of its own, so that Ctrl-C reaches only the program, which
# still needs its display while it writes its settings and quits.
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$state/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$state/display" ]; then
  echo "No display and Xvfb did not start: $(cat "$state/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$state/display")"
echo "No display: running \"$title\" under Xvfb on $DISPLAY."

"$app" &
app_pid=$!

if window=$(timeout 30 xdotool search --sync --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$window" ]; then
  sleep 2
  mkdir -p "$(dirname "$screenshot")"
  import -window root "$screenshot" && echo "Screenshot of the window: $screenshot"
else
  echo "The window did not appear within 30 s." >&2
fi

echo "Running until interrupted (Ctrl-C)."
wait "$app_pid" || true
app_pid=""
