#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the unit and integration tests under CTest (build/), inside a private session
#      bus with an unlocked throwaway Secret Service;
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/, clang), where any report fails the test, plus every fuzz target
#      for a bounded time;
#   3. the end-to-end scripts.
#
# VT_JOBS limits build jobs and parallel tests (default: every core).
# VT_FUZZ_SECONDS sets the time per fuzz target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VT_JOBS:-$(nproc)}
scripts/deps.sh

# The checked build needs clang; without it the run fails instead of passing unchecked.
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "test.sh: clang is not installed: the sanitizer build and the fuzzers cannot run" >&2
  exit 1
fi

scripts/build.sh -j "$jobs"
scripts/build.sh --checked -j "$jobs"

scratch=$(mktemp -d /tmp/vt-ci-XXXXXX)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

# The Secret Service and anything it starts inherit this environment.
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config
export XDG_STATE_HOME=$scratch/home/.local/state XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP DISPLAY
export QT_QPA_PLATFORM=offscreen
# Sanitized processes (tests and the tools they start) stop at their first report.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for tree in build build-asan; do
  echo "== ctest $tree"
  dbus-run-session -- bash -c '
    printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    export VT_SECRET_SERVICE=1
    ctest --test-dir "$0" --output-on-failure -j "$1" --timeout 900
  ' "$root/$tree" "$jobs" || status=1
done

# End-to-end scripts: each prints its own result and skips itself where the
# machine lacks what it needs.
for script in tests/e2e/*; do
  [[ -x "$script" && -f "$script" ]] || continue
  echo "== $script"
  "$script" || status=1
done
exit $status
