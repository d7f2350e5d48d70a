#!/usr/bin/env bash
# tools/check-includes on a scratch copy of the tree: the copy passes, and
# one forbidden include in each form of the directive, or a file outside
# pc/'s rooms, makes it fail and name the file.
#
#   tests/tools/check_includes_test.sh SOURCE_DIR
set -u
src=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
check=$src/tools/check-includes
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for dir in platform runtime serial term door app pc main testkit; do
  [ -d "$src/$dir" ] && cp -r "$src/$dir" "$scratch/"
done

failed=0
if ! out=$("$check" "$scratch" 2>&1); then
  echo "the copy of the tree fails the check:"
  echo "$out"
  failed=1
fi

tab=$'\t'
# Each case: a file the check must refuse, and its one line.
cases=(
  "app/bad.cpp|#include \"pc/serial/line.h\""
  "app/bad.cpp|#  include \"pc/serial/line.h\""
  "app/bad.cpp|  #include \"pc/serial/line.h\""
  "app/bad.cpp|${tab}#${tab}include${tab}\"pc/serial/line.h\""
  "app/bad.cpp|#include\"pc/serial/line.h\""
  "app/bad.h|#include<unistd.h>"
  "term/bad.cpp|  #  include <sys/stat.h>"
  "runtime/bad.cpp|#include \"term/output.h\""
  "pc/core/bad.cpp|#include \"pc/serial/line.h\""
  "pc/core/bad.cpp|# include\"pc/boot/boot.h\""
  "pc/console/bad.cpp|${tab}#include \"pc/keyboard/keyboard.h\""
  "pc/serial/bad.cpp|#  include <stdio.h>
#include\"pc/keyboard/keyboard.h\""
  "pc/ansi/bad.cpp|#include \"pc/core/machine.h\""
  "pc/boot/bad.cpp|#include \"pc/line.h\""
  "pc/bad.cpp|#include \"pc/core/machine.h\""
  "pc/extra/bad.cpp|#include \"pc/core/machine.h\""
)
for c in "${cases[@]}"; do
  file=${c%%|*}
  text=${c#*|}
  mkdir -p "$scratch/$(dirname "$file")"
  printf '%s\n' "$text" >"$scratch/$file"
  out=$("$check" "$scratch" 2>&1)
  rc=$?
  want=$file
  case "$file" in pc/extra/*) want=pc/extra/ ;; esac
  if [ $rc -eq 0 ] || ! grep -qF "$want" <<<"$out"; then
    echo "not refused ($rc): $file: $text"
    [ -n "$out" ] && echo "  $out"
    failed=1
  fi
  rm -f "$scratch/$file"
  rmdir "$scratch/$(dirname "$file")" 2>/dev/null
done

# Allowed ones in the same forms pass.
printf '%s\n' '#  include "pc/core/machine.h"' "${tab}#include<cstdint>" >"$scratch/pc/serial/good.cpp"
printf '%s\n' '  #include"serial/uart.h"' >"$scratch/term/good.cpp"
if ! out=$("$check" "$scratch" 2>&1); then
  echo "allowed includes refused:"
  echo "$out"
  failed=1
fi
exit $failed
