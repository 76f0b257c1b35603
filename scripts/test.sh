#!/usr/bin/env bash
# Sets up, builds and runs every test three times: a normal build, a build with clang
# (so that code only one of the two compilers accepts is caught), then a build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the suites whose code runs
# threads (platform, sim, production, app) once more under ThreadSanitizer.
# --fast runs the normal build alone; --clang runs the clang build alone. The normal build
# also boots the Linux backend's QEMU guest once (LinuxGuestTest; SKIPPED where the
# machine cannot run it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=${1:-}
case "$mode" in
  "" | --fast | --clang) ;;
  *)
    echo "usage: scripts/test.sh [--fast | --clang]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# run_suite [--clang] <build-dir> [cmake options...]
run_suite() {
  local compiler=()
  if [[ "$1" == "--clang" ]]; then
    compiler=(--clang)
    shift
  fi
  local dir=$1
  shift
  echo "== building $dir"
  bash scripts/build.sh "${compiler[@]}" "$dir" "$@"
  echo "== testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

if [[ "$mode" != "--clang" ]]; then
  run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi

if [[ "$mode" != "--fast" ]]; then
  run_suite --clang build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_GUEST_TEST=OFF
fi

if [[ -z "$mode" ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON -DVORLANE_GUEST_TEST=OFF
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

  # Qt is not built with the checker: what its own library does (its allocations, its
  # locks) is left out; the station's code is checked in full.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/tsan.supp
  run_suite build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_THREAD_SANITIZE=ON -DVORLANE_GUEST_TEST=OFF \
    -DVORLANE_BUILD_BENCH=OFF
fi
