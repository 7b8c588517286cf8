#!/usr/bin/env bash
# Sets up the machine, builds every variant and runs every test.
#   scripts/test.sh                 all variants: normal, asan (ASan+UBSan), tsan (non-GUI)
#   scripts/test.sh normal asan     only the named variants
# Exits non-zero when any build or test fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan)
jobs=$(nproc)

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DVESK_BUILD_BENCH=OFF "$@"
  cmake --build "$root/build/$dir" -j "$jobs"
}

run_tests() {
  local dir=$1; shift
  (cd "$root/build/$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@")
}

failed=()
for v in "${variants[@]}"; do
  echo "=== $v build and tests ==="
  case "$v" in
    normal)
      build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo && run_tests normal || failed+=("$v") ;;
    asan)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      build asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address && run_tests asan || failed+=("$v") ;;
    tsan)
      # ThreadSanitizer covers the threaded library code; the GUI stays out.
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
      build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread -DVESK_BUILD_GUI=OFF \
        && run_tests tsan || failed+=("$v") ;;
    *)
      echo "unknown variant: $v" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED variants: ${failed[*]}" >&2
  exit 1
fi
echo "All variants passed: ${variants[*]}"
