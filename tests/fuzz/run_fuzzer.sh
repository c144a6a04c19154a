#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, starting from the seeds kept in the
# tree. Any finding fails: a sanitizer report, a crash, an input slower than 10 s, more
# than 2 GiB of memory in all, a single allocation of 256 MiB or more, or a seed folder
# that is missing or empty. No decoder needs that much for an input of a few hundred
# KiB: such an allocation follows a length the input claims, and under a higher limit
# it only made every input slow (about one a second) instead of failing.
#
#   run_fuzzer.sh FUZZER SEED_FOLDER WORK_FOLDER [MAX_LEN [DICTIONARY|- [LIBFUZZER_FLAG...]]]
#
# VT_FUZZ_SECONDS sets the time per target (default 30). The inputs the run adds are
# kept in WORK_FOLDER/corpus for the next run; a finding is saved as WORK_FOLDER/crash-*
# (or timeout-*, oom-*), which the fuzzer replays when given as its only argument.
set -uo pipefail
fuzzer=${1:?fuzzer}
seeds=${2:?seed folder}
work=${3:?work folder}
max_len=${4:-65536}
dict=${5:--}
[[ $dict == - ]] && dict=
shift $(($# < 5 ? $# : 5))
seconds=${VT_FUZZ_SECONDS:-30}
name=$(basename "$fuzzer")

fail() { echo "$name: FAILED: $*" >&2; exit 1; }
[[ -x $fuzzer ]] || fail "no fuzzer at $fuzzer"
[[ -d $seeds ]] && compgen -G "$seeds/*" >/dev/null || fail "no seeds in $seeds"
[[ -z $dict || -f $dict ]] || fail "no dictionary at $dict"
mkdir -p "$work/corpus"
rm -f "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*

# The code under test logs to standard output, which is closed (-close_fd_mask=1).
# libFuzzer reports a finding with 77 by default, which CTest would read as "skipped";
# every sanitizer stops at its first report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
log=$work/last-run.log
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 \
  -max_len="$max_len" -error_exitcode=1 -timeout_exitcode=1 -artifact_prefix="$work/" \
  -print_final_stats=1 -close_fd_mask=1 ${dict:+-dict="$dict"} "$@" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
finding=$(compgen -G "$work/crash-*" || compgen -G "$work/timeout-*" || compgen -G "$work/oom-*" ||
  compgen -G "$work/leak-*" || true)
if ((status != 0)) || [[ -n $finding ]]; then
  # The report (sanitizer output and the input's bytes) is near the end.
  tail -n 80 "$log" >&2
  fail "exit status $status${finding:+, input saved as $finding}"
fi
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
echo "$name: no finding in ${seconds}s"
