#!/usr/bin/env bash
# The real program under an X server: its window appears (found by title and
# photographed), a second start ends at once while the first keeps running,
# Ctrl+Q quits it and the window state is in the settings file afterwards;
# a termination signal quits it the same way.
#   ProcessSmokeTest.sh PROGRAM ARTIFACTS_DIR
# Exits 77 (skipped) without an X display or the X tools.
set -uo pipefail

app=$1
artifacts=$2
title="Vesk System Updater"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

[ -n "${DISPLAY:-}" ] || skip "no X display (scripts/test.sh runs this under Xvfb)"
for tool in xdotool import xdpyinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
xdpyinfo >/dev/null 2>&1 || skip "the X display $DISPLAY does not answer"

work=$(mktemp -d /tmp/vesk-smoke.XXXXXX)
first=""
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then
    kill -KILL "$first" 2>/dev/null
    wait "$first" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A user of its own: settings, single-instance lock, desktop entry.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME LANGUAGE LC_ALL LC_MESSAGES
# The version list and the update check start at once: a loopback port where
# nothing listens, never the network.
export VESK_UPDATER_SERVER_BASE=http://127.0.0.1:9
export LANG=C.UTF-8
# In a sanitizer build the program's own leaks are checked by the in-process
# tests; here the X and Avahi libraries, which the program loads and unloads
# at run time, would be reported with frames no one can name.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
settings="$HOME/.config/VESK/$title/$title.preferences"

"$app" >"$work/first.log" 2>&1 &
first=$!

# Only this process's windows: other tests may show windows of the same
# title on the same display meanwhile.
window=$(timeout 30 xdotool search --sync --pid "$first" --name "^$title\$" 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no window titled \"$title\" within 30 s"
kill -0 "$first" 2>/dev/null || fail "the program ended after showing its window"

# Let it settle (the first paint and the discovery start), then photograph it.
sleep 1
mkdir -p "$artifacts"
shot="$artifacts/process-smoke-main-window.png"
import -window root "$shot" || fail "no screenshot"
echo "screenshot: $shot"

# Without a DNS-SD daemon discovery says so and the program goes on.
grep -q "mDNS service is not available." "$work/first.log" \
  || echo "note: a DNS-SD daemon answered, so there was nothing to report"

# A second start of the same user ends at once and leaves the first alone.
start=$(date +%s)
timeout 30 "$app" >"$work/second.log" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "the second instance ended with $rc"
[ $(( $(date +%s) - start )) -lt 20 ] || fail "the second instance took too long to end"
kill -0 "$first" 2>/dev/null || fail "the first instance ended when the second started"
# A search may trip over windows that other tests close meanwhile: ask again.
count=0
for _ in 1 2 3; do
  count=$(xdotool search --onlyvisible --pid "$first" --name "^$title\$" 2>/dev/null | wc -l)
  [ "$count" = 1 ] && break
  sleep 0.5
done
[ "$count" = 1 ] || fail "$count windows titled \"$title\" of the first instance after the second start"

# Ctrl+Q quits through the File menu's quit command. The key goes to the
# focused window; should anything else on the display take the focus
# meanwhile, it is focused and pressed again.
for _ in 1 2 3 4 5; do
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null
  for _ in $(seq 40); do
    kill -0 "$first" 2>/dev/null || break 2
    sleep 0.1
  done
done
kill -0 "$first" 2>/dev/null && fail "the program did not quit within 20 s of Ctrl+Q"
wait "$first"
rc=$?
first=""
[ "$rc" = 0 ] || fail "the program ended with $rc"

[ -f "$settings" ] || fail "no settings file at $settings"
grep -q 'name="MainWindow"' "$settings" || fail "no MainWindow in the settings: $(cat "$settings")"
[ -f "$HOME/.local/share/applications/VeskSystemUpdaterfile.desktop" ] || fail "no desktop entry"

# A termination signal (Ctrl-C under scripts/run.sh) quits the same orderly way.
rm -f "$settings"
"$app" >"$work/third.log" 2>&1 &
first=$!
timeout 30 xdotool search --sync --pid "$first" --name "^$title\$" >/dev/null 2>&1 || fail "no window on the third start"
kill -TERM "$first"
for _ in $(seq 200); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null && fail "the program did not quit within 20 s of SIGTERM"
wait "$first"
rc=$?
first=""
[ "$rc" = 0 ] || fail "the program ended with $rc after SIGTERM"
grep -q 'name="MainWindow"' "$settings" 2>/dev/null || fail "no MainWindow in the settings after SIGTERM"

echo "PASSED"
