#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over the product code: every
# source file the build compiles except tests/, testkit/, fuzz/ and bench/,
# and the headers of the same folders. Prints the findings and exits
# non-zero when there is any.
#
#   tools/tidy.sh [-j JOBS] [-b BUILD_DIR] [file...]
#
# -j  parallel clang-tidy processes (default: the number of processors);
# -b  build directory for compile_commands.json (default build-tidy; it is
# configured, not built). Files named on the command line are checked
# instead of the whole product code.
set -euo pipefail
cd "$(dirname "$0")/.."

Excluded='^(tests|testkit|fuzz|bench|cmake)/'
jobs=$(nproc 2>/dev/null || echo 2)
build=build-tidy
while getopts "j:b:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: tools/tidy.sh [-j JOBS] [-b BUILD_DIR] [file...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tools/tidy.sh: clang-tidy is not installed (Debian package clang-tidy)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

root=$(pwd)
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" |
    sed -e 's/^"file": *"//' -e 's/"$//' -e "s|^$root/||" | grep -Ev "$Excluded" | sort -u)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "tools/tidy.sh: no files to check in $build/compile_commands.json" >&2
  exit 1
fi
# The headers of the folders checked, and of their rooms (pc/core, ...).
folders=$(printf '%s\n' "${files[@]}" | sed -n 's|^\([^/]*\)/.*|\1|p' | sort -u | paste -sd'|')
filter="/($folders)/([^/]+/)?[^/]+\\.h\$"

echo "clang-tidy: ${#files[@]} files, $jobs jobs"
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c '
  out=$("$0" -p "$1" --quiet --header-filter="$2" "$3" 2>&1) || { printf "%s\n" "$out" | grep -v "warnings\{0,1\} generated\.\$"; exit 1; }
' "$tidy" "$build" "$filter" {} || status=1
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
else
  echo "clang-tidy: no findings"
fi
exit $status
