#!/usr/bin/env bash
# Builds and runs the share and drive refresh benchmark; exit status 1 when the
# median fixture refresh takes 50 ms or more.
set -euo pipefail
build="${BUILD_DIR:-$(dirname "$0")/../../build}"
cmake --build "$build" --target storage-refresh-bench >/dev/null
exec "$build/bin/storage-refresh-bench" "$@"
