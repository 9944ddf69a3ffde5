#!/usr/bin/env bash
# scripts/install-deps and scripts/run with one package missing, on a PATH of stand-ins: a
# dpkg-query that reports every package but python3-pil installed, an id that answers the
# user asked for, and an apt-get (and a sudo, where there is one) that only record their
# arguments. So it holds when the test itself runs as root.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# stand-ins UID WITH-SUDO: a fresh folder of stand-ins, and the calls log.
stand_ins() {
  local bin="$work/bin"
  rm -rf "$bin" "$work/calls"
  mkdir -p "$bin"
  : >"$work/calls"
  for tool in bash grep dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
  cat >"$bin/dpkg-query" <<'EOF'
#!/bin/bash
[ "${!#}" = python3-pil ] && exit 1
printf 'install ok installed'
EOF
  printf '#!/bin/bash\n[ "$1" = -u ] && echo %s\n' "$1" >"$bin/id"
  printf '#!/bin/bash\necho "apt-get $*" >>"%s"\n' "$work/calls" >"$bin/apt-get"
  if [ "$2" = yes ]; then
    printf '#!/bin/bash\necho "sudo $*" >>"%s"\n' "$work/calls" >"$bin/sudo"
  fi
  chmod +x "$bin"/*
}

# expect NAME STATUS STDERR-LINES CALLS COMMAND...: the exit status, lines the error output
# holds (each as it stands) and every call of apt-get and sudo, one a line.
expect() {
  local name=$1 status=$2 lines=$3 calls=$4 rc=0 err ok=1 line
  shift 4
  err=$(env -i PATH="$work/bin" HOME="$work" /bin/bash "$@" 2>&1 >/dev/null) || rc=$?
  [ "$rc" = "$status" ] && [ "$(cat "$work/calls")" = "$calls" ] || ok=0
  while IFS= read -r line; do
    grep -qxF -- "$line" <<<"$err" || ok=0
  done <<<"$lines"
  if [ $ok = 1 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $rc, output:"; echo "$err"; echo "calls:"; cat "$work/calls"
    failures=$((failures + 1))
  fi
}

stand_ins 1000 no
missing='install-deps: these Debian packages are missing: python3-pil
install-deps: you are not root and sudo is not installed; as root, run:
  apt-get update && apt-get install -y --no-install-recommends python3-pil'
expect "a normal user without sudo is told what root runs" 1 "$missing" '' "$repo/scripts/install-deps"
expect "scripts/run stops with the same words" 1 "$missing" '' "$repo/scripts/run" sumora

stand_ins 1000 yes
expect "a normal user with sudo installs through it" 0 'install-deps: installing python3-pil' \
  'sudo apt-get update -q
sudo apt-get install -y -q --no-install-recommends python3-pil' "$repo/scripts/install-deps"

stand_ins 0 no
expect "root installs directly" 0 'install-deps: installing python3-pil' \
  'apt-get update -q
apt-get install -y -q --no-install-recommends python3-pil' "$repo/scripts/install-deps"

[ $failures -eq 0 ]
