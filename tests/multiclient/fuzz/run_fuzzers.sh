#!/usr/bin/env bash
# Builds the protocol fuzzers with clang's libFuzzer (apart from the GCC build) and runs
# each for a bounded time. Usage: run_fuzzers.sh SOURCE_ROOT WORK_DIR [SECONDS]
set -euo pipefail
ROOT=${1:?source root}
WORK=${2:?work folder}
SECONDS_EACH=${3:-20}
command -v clang++ >/dev/null || { echo "SKIP: clang++ is not installed"; exit 77; }
mkdir -p "$WORK"
QT_FLAGS=$(pkg-config --cflags --libs Qt6Core)
SOURCES=("$ROOT/src/multiclient/TolmFramer.cpp" "$ROOT/src/multiclient/TolmMessage.cpp"
         "$ROOT/src/multiclient/Payloads.cpp" "$ROOT/src/multiclient/Authentication.cpp"
         "$ROOT/src/core/JsonCodec.cpp" "$ROOT/src/core/Format.cpp"
         "$ROOT/src/platform/SecureRandom.cpp")
# Rebuilt when any of its sources is newer than the binary; both at once.
builds=()
for target in frame_reader_fuzzer payload_decoder_fuzzer; do
  stale=0
  for f in "$ROOT/tests/multiclient/fuzz/$target.cpp" "${SOURCES[@]}"; do
    [[ -x $WORK/$target && ! $f -nt $WORK/$target ]] || stale=1
  done
  if ((stale)); then
    clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -I"$ROOT/src" \
      "$ROOT/tests/multiclient/fuzz/$target.cpp" "${SOURCES[@]}" $QT_FLAGS -o "$WORK/$target" &
    builds+=($!)
  fi
done
for pid in "${builds[@]}"; do wait "$pid"; done

# Seeds: well-formed messages, so the fuzzers start from the real grammar.
SEEDS=$WORK/seeds
mkdir -p "$SEEDS/frames" "$SEEDS/payloads"
python3 - "$SEEDS" <<'PY'
import base64, json, struct, sys
seeds = sys.argv[1]
payloads = {
  "configure": {"chunkSize": 1048576, "queueDepth": 4, "bytesPerCycle": 536870912, "totalCycles": 1,
                "disableCache": True, "testLocationPath": "/mnt/share", "mode": "Sync",
                "writePhaseEnabled": True, "readPhaseEnabled": True},
  "finalResult": {"hostname": "h", "totalWriteBytes": 1, "totalReadBytes": 2, "averageWriteThroughput": 1.5,
                  "averageReadThroughput": 2.5, "success": True, "timestamp": "2024-01-01T00:00:00Z",
                  "cycleResults": [{"cycleNumber": 1, "writePhase": {"phase": "write", "cycleNumber": 1,
                      "bytesProcessed": 1, "durationSeconds": 1, "throughputMBps": 1, "latencyIOToSync": 1,
                      "latencySyncToClose": 1, "latencyTotal": 1}}],
                  "streamResults": [{"timestamp": 1.5, "operation": "write", "throughput": 1, "seconds": 1, "phaseId": 1}]},
  "authChallenge": {"nonce": "00" * 16, "controllerHostname": "c", "controllerTime": 1.0},
  "authResponse": {"hash": "00" * 32, "hostname": "c", "clientTime": 1.0, "clientNonce": "11" * 16},
  "authResult": {"success": True, "proof": "00" * 32},
}
for kind, payload in payloads.items():
    raw = json.dumps(payload).encode()
    open(f"{seeds}/payloads/{kind}", "wb").write(raw)
    body = json.dumps({"type": kind, "payload": base64.b64encode(raw).decode(),
                       "timestamp": "2024-01-01T00:00:00Z"}).encode()
    open(f"{seeds}/frames/{kind}", "wb").write(b"\x07" + struct.pack(">I", len(body)) + body + struct.pack(">I", 0))
PY

run() {  # fuzzer seeds
  local corpus=$WORK/corpus-$1
  mkdir -p "$corpus"
  # libFuzzer's own failure code is 77, which CTest reads as "skipped": make a finding fail.
  "$WORK/$1" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
    -error_exitcode=1 -timeout_exitcode=1 -artifact_prefix="$WORK/" \
    -print_final_stats=1 "$corpus" "$2" 2>&1 | tail -5
}
run frame_reader_fuzzer "$SEEDS/frames"
run payload_decoder_fuzzer "$SEEDS/payloads"
echo "fuzzers: no crash"
