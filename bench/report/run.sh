#!/usr/bin/env bash
# Opens and exports the result file of a ten-hour run with twelve clients (about 36 000
# samples per series; the file is made once in the scratch folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=${TMPDIR:-/tmp}/vt-report-bench
mkdir -p "$scratch"
file=$scratch/ten-hours-12-clients.json
[[ -f $file ]] || python3 "$root/tests/report/fixtures/make-fixtures.py" --long "$file" --hours 10 --clients 12
uptime
"$root/build/bin/report_bench" read "$file" 5
"$root/build/bin/report_bench" decode-strict "$file" 3
"$root/build/bin/report_bench" decode "$file" 5
"$root/build/bin/report_bench" open "$file" 5
for run in 1 2 3; do "$root/build/bin/report_bench" export "$file" "$scratch/report.pdf"; done
uptime
pdfinfo "$scratch/report.pdf" | grep -E '^(Pages|Page size)'
