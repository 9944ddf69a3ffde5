#!/usr/bin/env bash
# The install of a built tree (the folder given as the first argument) into a fresh prefix,
# once straight and once staged under DESTDIR, the prefix holding a space: each program's
# desktop entry names its launcher by the absolute path it is installed at (the entry's own
# quoting and escapes undone), and an executable launcher is there.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The program an entry's Exec line starts, as a desktop reads it: a first word in double
# quotes loses them and its escapes (string level first, then quoting), and %% is %.
exec_program() {
  python3 - "$1" <<'EOF'
import re, sys
line = next(l for l in open(sys.argv[1], encoding="utf-8") if l.startswith("Exec="))[5:].rstrip("\n")
string_escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
line = re.sub(r"\\(.)", lambda m: string_escapes.get(m.group(1), m.group(0)), line)
if line.startswith('"'):
    m = re.match(r'"((?:[^"\\]|\\.)*)"', line)
    word = re.sub(r'\\(.)', r"\1", m.group(1))
else:
    word = line.split(" ")[0]
print(word.replace("%%", "%"))
EOF
}

# check NAME STAGE PREFIX: install with DESTDIR=STAGE (none when empty) into PREFIX.
check() {
  local name=$1 stage=$2 prefix=$3 out program entry launcher
  if ! out=$(DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" 2>&1); then
    echo "FAIL $name: the install failed:"; echo "$out"; failures=$((failures + 1)); return
  fi
  for program in lumicap sumora serimark flashmond sensipad; do
    entry="$stage$prefix/share/applications/$program.desktop"
    launcher=$(exec_program "$entry") || launcher=""
    if [ "$launcher" != "$prefix/bin/$program-launch" ] || [ ! -x "$stage$launcher" ]; then
      echo "FAIL $name: $program's entry starts '$launcher':"; grep '^Exec=' "$entry" || true
      failures=$((failures + 1))
    else
      echo "ok   $name: $program"
    fi
  done
}

check "an install into a prefix" "" "$work/home dir/.local"
check "a staged install" "$work/stage" "/opt/banknote suite"

[ $failures -eq 0 ]
