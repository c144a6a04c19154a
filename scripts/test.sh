#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration
# tests under CTest inside a private session bus with an unlocked throwaway
# Secret Service, then the end-to-end scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh
scripts/build.sh

scratch=$(mktemp -d /tmp/vt-ci-XXXXXX)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

# The Secret Service and anything it starts inherit this environment.
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config
export XDG_STATE_HOME=$scratch/home/.local/state XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP DISPLAY
export QT_QPA_PLATFORM=offscreen

jobs=$(nproc)
dbus-run-session -- bash -c '
  printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  export VT_SECRET_SERVICE=1
  ctest --test-dir "$0/build" --output-on-failure -j "$1" --timeout 600
' "$root" "$jobs"

# End-to-end scripts: each prints its own result and skips itself where the
# machine lacks what it needs.
for script in tests/e2e/*; do
  [[ -x "$script" && -f "$script" ]] || continue
  echo "== $script"
  "$script"
done
