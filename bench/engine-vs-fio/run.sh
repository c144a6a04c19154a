#!/usr/bin/env bash
# Engine against fio with equal work on one folder: sequential I/O, block size =
# chunk, one file per stream (= queue depth), direct I/O, fsync before close, files
# grown by the writes themselves (no preallocation, as the engine's test files).
# Runs alternate engine, fio, engine, fio ... and the medians are printed.
#
#   bench/engine-vs-fio/run.sh [--build DIR] [--dir DIR] [--rounds N] [--bytes 1GB]
#                              [--configs "1MB:4 1MB:16 64K:4 16MB:4"] [--settle SECONDS]
#
# Per config: write and read MB/s (1 MB = 1048576 bytes) of each tool and their ratio,
# CPU seconds per GiB moved and peak RSS (from /usr/bin/time -v). The engine's figures
# are its phase throughputs, whose durations also hold opening the files and the
# closing synchronisation; fio's are its job bandwidths. The disk may be shared with
# other work: use several rounds and read the medians.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build"
dir=/var/tmp/vt-engine-vs-fio
rounds=3
bytes=1GB
configs="1MB:4 1MB:16 64K:4 16MB:4"
settle=2
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --configs) configs=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench="$build/bin/vellumtide-bench"
[[ -x $bench ]] || { echo "missing $bench (build the vellumtide-bench target)" >&2; exit 1; }
command -v fio >/dev/null || { echo "fio is not installed" >&2; exit 1; }
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work" "$dir"/fio.*' EXIT

to_bytes() {  # 64K, 1MB, 1GB -> bytes
  python3 - "$1" <<'PY'
import re, sys
m = re.fullmatch(r"(\d+)\s*([KMGT]?)B?", sys.argv[1].upper())
print(int(m.group(1)) * 1024 ** " KMGT".index(m.group(2) or " "))
PY
}

run_engine() {  # chunk qd -> "write_MBps read_MBps cpu_s rss_kb"
  local out="$work/engine.json" timing="$work/engine.time"
  /usr/bin/time -v -o "$timing" "$bench" --location "$dir" --chunk "$1" --queue-depth "$2" \
    --bytes-per-cycle "$bytes" --cycles 1 --cache-bypass on --sampling 0.1 >"$out"
  python3 - "$out" "$timing" <<'PY'
import json, re, sys
r = json.load(open(sys.argv[1]))
t = open(sys.argv[2]).read()
cpu = float(re.search(r"User time \(seconds\): ([\d.]+)", t)[1]) + float(re.search(r"System time \(seconds\): ([\d.]+)", t)[1])
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t)[1])
assert r["success"], r.get("errorMessage")
print(r["metrics"]["writeSpeed"], r["metrics"]["readSpeed"], cpu, rss)
PY
}

run_fio() {  # chunk qd -> same four figures
  local bs=$(to_bytes "$1") qd=$2 total=$(to_bytes "$bytes")
  local size=$((total / bs / qd * bs))
  local common=(--directory="$dir" --filename_format='fio.$jobnum' --bs="$bs" --size="$size" --numjobs="$qd"
                --ioengine=psync --direct=1 --fallocate=none --group_reporting --output-format=json)
  /usr/bin/time -v -o "$work/fio-w.time" fio --name=w --rw=write --end_fsync=1 --fsync_on_close=1 "${common[@]}" >"$work/fio-w.json"
  /usr/bin/time -v -o "$work/fio-r.time" fio --name=r --rw=read "${common[@]}" >"$work/fio-r.json"
  rm -f "$dir"/fio.*
  python3 - "$work" <<'PY'
import json, re, sys
w = sys.argv[1]
def bw(name, kind):
    job = json.load(open(f"{w}/fio-{name}.json"))["jobs"][0][kind]
    return job["io_bytes"] / (job["runtime"] / 1000.0) / 1048576 if job["runtime"] else 0.0
def time(name):
    t = open(f"{w}/fio-{name}.time").read()
    cpu = float(re.search(r"User time \(seconds\): ([\d.]+)", t)[1]) + float(re.search(r"System time \(seconds\): ([\d.]+)", t)[1])
    return cpu, int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t)[1])
(cw, rw), (cr, rr) = time("w"), time("r")
print(bw("w", "write"), bw("r", "read"), cw + cr, max(rw, rr))
PY
}

printf '%-10s %-5s | %10s %10s %6s | %10s %10s %6s | %8s %8s %6s | %8s %8s\n' chunk qd \
  engW fioW ratio engR fioR ratio engCPU/G fioCPU/G ratio engRSS fioRSS
for config in $configs; do
  chunk=${config%%:*} qd=${config##*:}
  : >"$work/e" ; : >"$work/f"
  for ((i = 0; i < rounds; i++)); do
    # Let the previous run's file deletion (and its discards) settle first.
    sync; sleep "$settle"
    run_engine "$chunk" "$qd" >>"$work/e"
    sync; sleep "$settle"
    run_fio "$chunk" "$qd" >>"$work/f"
  done
  python3 - "$work/e" "$work/f" "$chunk" "$qd" "$(to_bytes "$bytes")" <<'PY'
import statistics, sys
e = [list(map(float, l.split())) for l in open(sys.argv[1])]
f = [list(map(float, l.split())) for l in open(sys.argv[2])]
med = lambda rows, i: statistics.median(r[i] for r in rows)
gib = 2 * int(sys.argv[5]) / 2**30  # written and read
ew, fw, er, fr = med(e, 0), med(f, 0), med(e, 1), med(f, 1)
ec, fc = med(e, 2) / gib, med(f, 2) / gib
print(f"{sys.argv[3]:<10} {sys.argv[4]:<5} | {ew:10.1f} {fw:10.1f} {ew/fw:6.3f} | {er:10.1f} {fr:10.1f} {er/fr:6.3f} | "
      f"{ec:8.3f} {fc:8.3f} {ec/fc if fc else 0:6.2f} | {med(e,3)/1024:7.1f}M {med(f,3)/1024:7.1f}M")
PY
done
