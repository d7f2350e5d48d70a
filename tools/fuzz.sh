#!/usr/bin/env bash
# Runs the libFuzzer targets, each for a set time, and reports executions
# and findings per target.
#
#   tools/fuzz.sh [-t SECONDS] [-c] [-j JOBS] [-b BUILD_DIR] [-n] [target...]
#
# -t  seconds per target (default 60); -c  the reproducible check CI runs:
# a fixed seed and the fixed number of runs per target in fuzz/ci-runs, no
# rereading of the working corpus, and address randomisation off (setarch
# -R, where the system allows it), so the same tree at the same place
# explores the same inputs (a time limit would explore further on a faster
# or quieter machine; libFuzzer's reload timer and addresses compared by the
# code would make runs drift apart); -j  parallel fuzzing jobs per target
# (default 1); -b  build directory (default build-fuzz, configured with clang
# and -DQUELMAR_FUZZ=ON when missing); -n  run what is built, without
# building first. Without targets, all of them run.
# Each target fuzzes in BUILD_DIR/fuzz-corpus/<target> on top of the seeds in
# fuzz/corpus/<target> and the inputs of past findings in
# fuzz/regressions/<target>; the input of a crash, leak, hang or check
# failure is saved under BUILD_DIR/fuzz-findings/<target> (libFuzzer's
# -artifact_prefix) and makes the script exit non-zero. Rerun one with
# BUILD_DIR/fuzz/<target> <file>; copy it to fuzz/regressions/<target> once
# fixed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
jobs=1
build=build-fuzz
nobuild=0
ci=0
while getopts "t:cj:b:n" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    c) ci=1 ;;
    j) jobs=$OPTARG ;;
    b) build=$OPTARG ;;
    n) nobuild=1 ;;
    *) sed -n '2,/^set/p' "$0" | grep '^#'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ $nobuild = 0 ]; then
  mkdir -p "$build"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DQUELMAR_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
      >"$build/fuzz-build.log" 2>&1 || { tail -30 "$build/fuzz-build.log" >&2; exit 1; }
  fi
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz >>"$build/fuzz-build.log" 2>&1 || {
    tail -30 "$build/fuzz-build.log" >&2; echo "fuzz: build failed" >&2; exit 1; }
fi

buildAbs=$(cd "$build" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built" >&2; exit 1
fi

norandom=()
if [ $ci = 1 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
printf '%-18s %8s %12s %10s %8s  %s\n' target seconds executions "exec/s" corpus result
for t in "${targets[@]}"; do
  # Absolute paths: the targets change their current directory.
  bin="$buildAbs/fuzz/$t"
  seeds="$root/fuzz/corpus/$t"
  work="$buildAbs/fuzz-corpus/$t"
  findings="$buildAbs/fuzz-findings/$t"
  log="$buildAbs/fuzz-logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  par=()
  [ "$jobs" -gt 1 ] && par=(-fork="$jobs" -ignore_crashes=0)
  known=$(find "$findings" -type f | wc -l)
  start=$(date +%s)
  # Inputs that once failed (fuzz/regressions/<target>) run first, with the seeds.
  extra=()
  [ -d "$seeds" ] && extra+=("$seeds")
  [ -d "$root/fuzz/regressions/$t" ] && extra+=("$root/fuzz/regressions/$t")
  limit=(-max_total_time="$seconds")
  if [ $ci = 1 ]; then
    # A fresh working corpus, so the run depends on the tree alone.
    rm -rf "$work" && mkdir -p "$work"
    runs=$(awk -v t="$t" '$1 == t { print $2 }' "$root/fuzz/ci-runs")
    limit=(-seed=1 -runs="${runs:-20000}" -reload=0)
  fi
  "${norandom[@]}" "$bin" "$work" "${extra[@]}" "${dict[@]}" "${par[@]}" \
    "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ -z "$execs" ]; then
    # -fork mode reports in its status lines instead.
    execs=$(grep -o '#[0-9]*' "$log" | tr -d '#' | sort -n | tail -1)
  fi
  units=$(find "$work" -type f | wc -l)
  result=ok
  saved=$(( $(find "$findings" -type f | wc -l) - known ))
  if [ $rc -ne 0 ] || [ "$saved" -gt 0 ]; then
    result="FINDING (rc $rc, see $log and $findings)"
    # libFuzzer saves the input from its crash handlers; a target that
    # replaced them dies without one.
    [ "$saved" -eq 0 ] && result="FINDING (rc $rc, no input saved, see $log)"
    failed=1
  fi
  rate=0
  [ "$elapsed" -gt 0 ] && [ -n "$execs" ] && rate=$(( execs / elapsed ))
  printf '%-18s %8s %12s %10s %8s  %s\n' "$t" "$elapsed" "${execs:-?}" "$rate" "$units" "$result"
done
exit $failed
