#!/bin/bash
# Runs every benchmark of the door and prints each figure beside its
# reference, measured in the same run.
#
#   bash tools/bench.sh            the full set (about fifteen minutes)
#   bash tools/bench.sh --quick    shorter runs and smaller files (about a minute)
#
# Environment: BUILD (build directory, default build-bench), JOBS, and
# PROCBENCH_ARGS / INPROC_ARGS to pass more options through.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build-bench}
case $build in /*) ;; *) build=$here/$build ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

quick=0
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    *) echo "usage: bash tools/bench.sh [--quick]" >&2; exit 2 ;;
  esac
done

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target bench >/dev/null

echo "QUELMAR benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -sr)"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

if [ -x "$build/bench/quelmar_inproc_bench" ]; then
  echo "In-process figures (Google Benchmark): BM_Real_* run the machine as the built program"
  echo "does, BM_Test_* as the unit tests' test machine does (for scale), BM_Ref_* are the floors"
  min_time=0.5
  [ $quick = 1 ] && min_time=0.1
  "$build/bench/quelmar_inproc_bench" --benchmark_min_time=$min_time ${INPROC_ARGS:-} 2>&1 |
    grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
  echo
fi

args=()
if [ $quick = 1 ]; then
  args+=(--idle-seconds 3 --idle-windows 1 --idle-window-seconds 5 --doors 50 --mb 5 --big-mb 100 --keys 200)
fi
# shellcheck disable=SC2086
"$build/bench/quelmar_procbench" --door "$build/quelmar" --ref "$build/bench/quelmar_refloop" \
  --work "${TMPDIR:-/tmp}" "${args[@]}" ${PROCBENCH_ARGS:-}
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
