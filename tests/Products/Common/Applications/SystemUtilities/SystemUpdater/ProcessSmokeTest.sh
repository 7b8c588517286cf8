#!/usr/bin/env bash
# The real program under an X server: its window appears (found by title and
# photographed), a second start ends at once while the first keeps running,
# Ctrl+Q quits it and the window state is in the settings file afterwards;
# a termination signal quits it the same way.
#   ProcessSmokeTest.sh PROGRAM ARTIFACTS_DIR
# Runs on an X server of its own; exits 77 (skipped) without Xvfb or the X tools.
set -uo pipefail

app=$1
artifacts=$2
name=smoke

source "$(dirname "$0")/../../../../../support/process-test.sh"

require_display import
start_work
own_user

"$app" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")

wait_window "$first"
kill -0 "$first" 2>/dev/null || fail "the program ended after showing its window"

# Photographed once it has painted its page.
settle
shoot main-window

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
# A search may trip over a window going away meanwhile (an X error): ask again.
count=0
for _ in 1 2 3; do
  count=$(xdo search --onlyvisible --pid "$first" --name "^Vesk System Updater\$" | wc -l)
  [ "$count" = 1 ] && break
  sleep 0.5
done
[ "$count" = 1 ] || fail "$count windows titled \"Vesk System Updater\" of the first instance after the second start"

quit_program "$first"
pids=()

[ -f "$settings" ] || fail "no settings file at $settings"
grep -q 'name="MainWindow"' "$settings" || fail "no MainWindow in the settings: $(cat "$settings")"
[ -f "$HOME/.local/share/applications/VeskSystemUpdaterfile.desktop" ] || fail "no desktop entry"

# A termination signal (Ctrl-C under scripts/run.sh) quits the same orderly way.
rm -f "$settings"
"$app" >"$work/third.log" 2>&1 &
first=$!
pids+=("$first")
wait_window "$first" "third start"
kill -TERM "$first"
for _ in $(seq 200); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null && fail "the program did not quit within 20 s of SIGTERM"
wait "$first"
rc=$?
pids=()
[ "$rc" = 0 ] || fail "the program ended with $rc after SIGTERM"
grep -q 'name="MainWindow"' "$settings" 2>/dev/null || fail "no MainWindow in the settings after SIGTERM"

echo "PASSED"
