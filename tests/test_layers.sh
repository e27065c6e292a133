#!/usr/bin/env bash
# The layer rule on the real tree, and on a small tree that breaks it in each way the checker
# must see: an include upwards, one by a relative path, a folder in no layer.
#   test_layers.sh <checker> <src-dir> <folder>...
set -uo pipefail
checker=$1
src=$2
shift 2
fail() { echo "FAIL: $*"; exit 1; }

bash "$checker" "$src" "$@" || fail "the source tree breaks the layer order"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/low "$tree"/high
printf '#include "low/a.h"\n#include "b.h"\n' >"$tree/high/ok.cpp"
printf '#pragma once\n' >"$tree/low/a.h"
bash "$checker" "$tree" low high || fail "a tree that keeps the order was refused"

printf '#include "low/a.h"\n  #  include "high/b.h"\n' >"$tree/low/up.cpp"
printf '#include "../high/b.h"\n' >"$tree/low/relative.h"
mkdir "$tree/stray"
out=$(bash "$checker" "$tree" low high) && fail "a tree breaking the order passed"
grep -qF "$tree/low/up.cpp:2: low/ includes \"high/b.h\", a folder above it" <<<"$out" ||
  fail "the include upwards was not named: $out"
grep -qF "$tree/low/relative.h:1: includes \"../high/b.h\" by a relative path" <<<"$out" ||
  fail "the relative include was not named: $out"
grep -qF "$tree/stray is in no layer" <<<"$out" || fail "the stray folder was not named: $out"
[ "$(grep -c . <<<"$out")" -eq 3 ] || fail "more was reported than was wrong: $out"
echo "layers kept"
