#!/usr/bin/env bash
# scripts/include-circles.py on small trees: what it must report and what it must pass.
set -euo pipefail
finder="$(cd "$(dirname "$0")/../.." && pwd)/scripts/include-circles.py"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }
expect() { # expect NAME STATUS OUTPUT-PATTERN FOLDER
  local out rc=0
  out=$(python3 "$finder" "$tree" "$tree/$4") || rc=$?
  if [ "$rc" != "$2" ] || ! grep -qE -- "$3" <<<"$out"; then
    echo "FAIL $1: status $rc, output:"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

# Three headers round, the last one named from the project root.
put long/A.h '#include "B.h"'
put long/B.h '#include "long/C.h"'
put long/C.h '#include "long/A.h"'
expect "a circle of three headers" 1 \
  '^long: A.h includes B.h, B.h includes C.h, C.h includes A.h$' long

# Two units that reach each other only from their sources.
put pair/X.h '#pragma once'
put pair/X.cpp '#include "pair/X.h"' '#include "pair/Y.h"'
put pair/Y.h '#pragma once'
put pair/Y.cpp '#include "pair/Y.h"' '#include "pair/X.h"'
expect "a circle through the sources" 1 'pair: X.cpp includes Y.h, Y.cpp includes X.h' pair

# A source including its own header and a neighbour that does not come back: no circle.
put line/X.h '#pragma once'
put line/X.cpp '#include "line/X.h"' '#include "line/Y.h"'
put line/Y.h '#include <vector>'
expect "a one-way include" 0 '^$' line

# A name found beside the includer wins over the root; one found only at the root in
# another folder is no edge inside this folder.
put near/P.h '#include "Q.h"'
put near/Q.h '#include "near/P.h"'
put far/R.h '#include "S.h"'
put S.h '#include "far/R.h"'
expect "the includer's folder first" 1 '^near: P.h includes Q.h, Q.h includes P.h$' near
expect "a circle through another folder" 0 '^$' far

[ $failures -eq 0 ]
