#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in a build directory of their own)
# and runs each for a bounded time on the seed corpus in tests/fuzz/corpus.
#
#   bash scripts/robust-fuzz.sh                   # 15 s per target
#   bash scripts/robust-fuzz.sh --seconds 600     # the longer run
#   bash scripts/robust-fuzz.sh --figures FILE    # also append the figures
#
# Exit status: 0 when no target found anything, 1 on a finding (a crash, a
# hang, a leak, a sanitizer report or a broken store; the input is kept in
# the build directory), 77 when clang's libFuzzer is not on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
seconds=15
figures=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --figures) figures="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds N] [--figures FILE]" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

# clang and its fuzzer runtime: installed when missing and we may.
have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe ok=0
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 || ok=$?
  rm -rf "$probe"
  return $ok
}
if ! have_fuzzer; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    bash scripts/setup.sh clang libclang-rt-dev >/dev/null 2>&1 ||
      bash scripts/setup.sh clang >/dev/null 2>&1 || true
  fi
  if ! have_fuzzer; then
    echo "robust-fuzz: clang++ with libFuzzer is not available; fuzzing skipped"
    exit 77
  fi
fi

# Each target makes its scratch drive in TMPDIR: a directory of this run's
# own, removed when the run ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/robust-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
for target in intake_fuzz store_fuzz number_fuzz; do
  name=${target%_fuzz}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/findings"
  log="$build/$target.log"
  # -detect_leaks: a leak in one input is a finding; -timeout: an input that
  # runs 10 s is a hang.
  if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "./$target" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$corpus" "$root/tests/fuzz/corpus/$name" \
        >"$log" 2>&1); then
    echo "robust-fuzz: $target found something; see $log and $build/findings"
    grep -E "FINDING|ERROR|SUMMARY" "$log" | head -20 || true
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  echo "robust-fuzz: $target ${runs:-0} runs in ${seconds} s, corpus $units inputs"
  if [ -n "$figures" ]; then
    echo "fuzz|$target|${runs:-0}|$seconds|$units|$([ $status -eq 0 ] && echo clean || echo FINDING)" \
      >>"$figures"
  fi
done
exit $status
