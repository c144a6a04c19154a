#!/usr/bin/env bash
# Configures (once) and builds.
#   scripts/build.sh [NINJA ARGS...]            everything into build/ (GCC)
#   scripts/build.sh --checked [NINJA ARGS...]  the tests, the tools they start and the
#                                               fuzz targets into build-asan/ (clang,
#                                               AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."

# Configures folder $1 with the remaining arguments, again whenever they change.
configure() {
  local dir=$1; shift
  local args="$*"
  if [[ ! -f $dir/build.ninja || "$(cat "$dir/.vt-configure-args" 2>/dev/null)" != "$args" ]]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    printf '%s' "$args" >"$dir/.vt-configure-args"
  fi
}

if [[ "${1:-}" == "--checked" ]]; then
  shift
  # -O1 keeps the sanitizers' reports exact and the build quick.
  CC=clang CXX=clang++ configure build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
    -DVT_SANITIZE=address -DVT_FUZZ=ON
  cmake --build build-asan --target vt_checks -- -k 0 "$@"
  exit
fi

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -- -k 0 "$@"
