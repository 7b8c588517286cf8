#!/usr/bin/env bash
# Sets up the machine, builds every variant and runs every test.
#   scripts/test.sh                 all variants: normal, asan (ASan+UBSan), tsan (non-GUI),
#                                   fuzz (libFuzzer targets, a bounded run each)
#   scripts/test.sh normal asan     only the named variants
# Exits non-zero when any build or test fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan fuzz)
jobs=$(nproc)

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DVESK_BUILD_BENCH=OFF "$@"
  cmake --build "$root/build/$dir" -j "$jobs"
}

# Everything the tests need is installed and started here, so no test may
# skip: a skip can only be a fault of the set-up or of the test, and fails its
# variant. Where something cannot be had, the script says so before the tests
# run, and only the tests that need it may skip: those whose names match an
# extended regular expression, or those with a ctest label.
allowed_skips=""
allowed_labels=()
allow_skips() { allowed_skips="${allowed_skips:+$allowed_skips|}$1"; }
allow_skips_labelled() { allowed_labels+=("$1"); }

# The DNS-SD daemon test needs an avahi-daemon restricted to the loopback
# interface; it is started before the first test run and stopped at exit.
# Where it cannot run, that test reports itself skipped.
avahi_state=$(mktemp -d /tmp/vesk-loopback-avahi.XXXXXX)
avahi_tried=0
stop_avahi() {
  bash "$root/scripts/loopback-avahi.sh" stop "$avahi_state" || true
  rm -rf "$avahi_state"
}

# The GUI tests (in-process windows and the process-level smoke test) need an
# X server: an Xvfb of our own, started before the first test run and
# stopped at exit (exactly the process started here). Where it cannot start,
# DISPLAY is cleared so that those tests report themselves skipped.
source "$root/scripts/xvfb.sh"
xvfb_state=$(mktemp -d /tmp/vesk-xvfb.XXXXXX)
xvfb_tried=0
gui_skipped=""
stop_xvfb() {
  xvfb_stop
  rm -rf "$xvfb_state"
}
start_xvfb() {
  [ "$xvfb_tried" = 0 ] || return 0
  xvfb_tried=1
  unset DISPLAY
  if ! command -v Xvfb >/dev/null; then
    echo "No Xvfb: the GUI tests will be skipped." >&2
    gui_skipped="Xvfb is not installed"
    allow_skips_labelled 'Products/Common/Applications'
    return 0
  fi
  if xvfb_start "$xvfb_state" 10; then
    echo "Xvfb for the GUI tests on $DISPLAY (pid $xvfb_pid)"
  else
    gui_skipped="Xvfb did not start: $(tr '\n' ' ' < "$xvfb_state/xvfb.log")"
    echo "$gui_skipped; the GUI tests will be skipped." >&2
    allow_skips_labelled 'Products/Common/Applications'
    stop_xvfb
  fi
}

cleanup() {
  stop_xvfb
  stop_avahi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
start_avahi() {
  [ "$avahi_tried" = 0 ] || return 0
  avahi_tried=1
  if bash "$root/scripts/loopback-avahi.sh" start "$avahi_state"; then
    export VESK_AVAHI_RUNNING=1
  else
    echo "No loopback avahi-daemon: the DNS-SD daemon tests will be skipped." >&2
    allow_skips '^NetworkDiscoveryAvahi\.|_ProcessDiscoveryTest$'
  fi
}

# The tests of a build that ctest reports skipped (its closing list in the
# log) but that had everything they need: named, and a failure.
unexpected_skips() {
  local dir=$1 log=$2 skipped unexpected label labelled=""
  skipped=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \(Skipped\)$/\1/p' "$log")
  [ -n "$skipped" ] || return 0
  unexpected=$(grep -Ev "${allowed_skips:-^$}" <<<"$skipped" || true)
  for label in "${allowed_labels[@]}"; do
    labelled+=$(cd "$root/build/$dir" && ctest -N -L "^$label\$" \
                  | sed -nE 's/^[[:space:]]*Test[[:space:]]+#[0-9]+: (.+)$/\1/p')$'\n'
  done
  [ -z "$labelled" ] || unexpected=$(grep -Fxv -f <(printf '%s' "$labelled") <<<"$unexpected" || true)
  [ -n "$unexpected" ] || return 0
  echo "=== $dir: tests skipped although this script set up what they need (a fault of the set-up or of the test):" >&2
  sed 's/^/  /' <<<"$unexpected" >&2
  return 1
}

run_tests() {
  local dir=$1 status=0; shift
  start_avahi
  start_xvfb
  local log="$root/build/$dir/ctest-output.log"
  (cd "$root/build/$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") 2>&1 | tee "$log" || status=$?
  unexpected_skips "$dir" "$log" || status=1
  return "$status"
}

failed=()

# A forbidden include between the layers fails the run before anything is built.
echo "=== layer check ==="
bash "$root/scripts/check-layers.sh" || failed+=("layers")

for v in "${variants[@]}"; do
  echo "=== $v build and tests ==="
  case "$v" in
    normal)
      # The benchmarks are built here so they keep compiling; they are run by hand.
      build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_BENCH=ON && run_tests normal || failed+=("$v") ;;
    asan)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      build asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address && run_tests asan || failed+=("$v") ;;
    tsan)
      # ThreadSanitizer covers the threaded library code; the GUI stays out.
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
      build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread -DVESK_BUILD_GUI=OFF \
        && run_tests tsan || failed+=("$v") ;;
    fuzz)
      # Each libFuzzer target runs for a bounded time from its seeds (the
      # cases of its tests, built into build/fuzz/tests/fuzz/seeds/<target>);
      # new inputs go to a scratch corpus. A crash fails the variant.
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
      if build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
           -DVESK_SANITIZE=address -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_GUI=OFF; then
        for f in "$root"/build/fuzz/tests/fuzz/*Fuzz; do
          [ -x "$f" ] || continue
          name=$(basename "$f")
          echo "--- $name ---"
          corpus=$(mktemp -d)
          seeds=()
          [ -d "$root/build/fuzz/tests/fuzz/seeds/$name" ] && seeds=("$root/build/fuzz/tests/fuzz/seeds/$name")
          "$f" -max_total_time="${VESK_FUZZ_SECONDS:-60}" -print_final_stats=1 "$corpus" "${seeds[@]}" \
            || failed+=("$v:$name")
          rm -rf "$corpus"
        done
      else
        failed+=("$v")
      fi ;;
    *)
      echo "unknown variant: $v" >&2; exit 2 ;;
  esac
done

if [ -n "$gui_skipped" ]; then
  echo "GUI tests SKIPPED, not passed ($gui_skipped)." >&2
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED variants: ${failed[*]}" >&2
  exit 1
fi
echo "All variants passed: ${variants[*]}"
