#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY) it says so and runs one
# headless benchmark of the engine instead, on the default test folder (or on the
# folder given as the first argument), and prints a short summary of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/bin/vellumtide "$@"
fi

location=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/com.pelmar.vellumtide/TestData}
mkdir -p "$location"
echo "Vellumtide: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window; running one headless benchmark on $location instead."
status=0
result=$(build/bin/vellumtide-bench --location "$location" --chunk 1MB --queue-depth 4 --bytes-per-cycle 512MB --cycles 1) || status=$?
python3 - "$result" <<'PY'
import json, sys
try:
    run = json.loads(sys.argv[1])
except ValueError:
    print("The benchmark printed no result.")
    sys.exit(0)
def phase(name, p):
    if not p:
        return f"  {name}: not run"
    return (f"  {name}: {p['throughput']:8.1f} MB/s   latencies: I/O to sync {p['latencyIOToSync']:.1f} ms, "
            f"sync to close {p['latencySyncToClose']:.1f} ms, total {p['latencyTotal']:.1f} ms")
if not run.get("success"):
    state = "failed: " + str(run.get("errorMessage") or "unknown error")
elif not run.get("isAutoStop"):
    state = "stopped before it finished"
else:
    state = "succeeded"
print(f"Benchmark {state}.")
for cycle in run.get("cycleResults", []):
    print(f"Cycle {cycle['cycleNumber']}:")
    print(phase("write", cycle.get("writePhase")))
    print(phase("read ", cycle.get("readPhase")))
metrics = run.get("metrics", {})
if "writeSpeed" in metrics or "readSpeed" in metrics:
    print(f"Average: write {metrics.get('writeSpeed', 0):.1f} MB/s, read {metrics.get('readSpeed', 0):.1f} MB/s")
PY
exit $status
