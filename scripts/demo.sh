#!/usr/bin/env bash
# The main job on the bundled sample drive: builds the programs, copies the
# sample drive to a scratch directory, runs the server's batch job on it and
# shows what landed. The programs write code page 437 into a pipe; this
# script shows their output converted to UTF-8 so that the tables look as
# drawn. The scratch directory goes when the demo ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/newspaper-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -r examples/drive "$scratch/drive"
mkdir -p "$scratch/work"
export NEWS_DRIVE="$scratch/drive"
export NEWS_CHARSET=CP437    # the raw bytes, whatever the caller's environment says
cd "$scratch/work"

show() { iconv -f CP437 -t UTF-8 | tr -d '\r'; }
run() {
  printf '\n\033[1m$ %s\033[0m\n' "$*"
  local status=0
  "$@" </dev/null | show || status=$?
  [ "$status" -eq 0 ] || printf '(exit status %s)\n' "$status"
}

bin=$OLDPWD/build
run "$bin/quirax"                  # the batch job: intake of NEWS.NEW
run "$bin/quirax" L                # the newspaper as the operator sees it
run "$bin/quirax" K 1              # delete article 1: a waiting article moves up
if [ -x "$bin/vestril" ]; then
  run "$bin/vestril" L             # the newspaper as a board user sees it
  run "$bin/vestril" R 1           # one article
fi
printf '\nThe store after the run (a scratch copy of examples/drive, removed when the demo ends):\n'
ls -l "$NEWS_DRIVE/FBB/KORVUN"
