#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
#
# The main window is not built yet. Until it is, this starts the nearest runnable
# part instead: one headless benchmark run of the engine on the default test
# folder (or on the folder given as the first argument), printing its result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build/bin/vellumtide
location=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/com.pelmar.vellumtide/TestData}
mkdir -p "$location"
echo "Vellumtide: no window yet; running one headless benchmark (512 MB per cycle, 1 MB chunks, queue depth 4) on $location"
exec build/bin/vellumtide-bench --location "$location" --chunk 1MB --queue-depth 4 --bytes-per-cycle 512MB --cycles 1
