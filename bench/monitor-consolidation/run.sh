#!/usr/bin/env bash
# Builds and runs the traffic-monitor history benchmark in its own build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_monitor_consolidation -j4 >/dev/null
"$build/bin/bench_monitor_consolidation"
