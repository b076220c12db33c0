#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
# Installs from Debian what the build and the tests lack (scripts/setup.sh),
# saying first on standard error what it installs and upgrades.
#
#   bash scripts/test.sh              # everything
#   bash scripts/test.sh -R board     # arguments go to ctest
#   JOBS=2 bash scripts/test.sh       # build jobs and tests at once (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# What the tests themselves take from Debian (the fuzzer, the real board,
# the package's tools) is installed here, where setup.sh's line on what it
# installs reaches the terminal, rather than inside a test whose output
# ctest keeps. Only root installs (as in CI); elsewhere those tests skip.
# A failure here leaves it to the tests, which then try or skip.
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  bash scripts/setup.sh fbb clang libclang-rt-dev dpkg-dev lintian ||
    bash scripts/setup.sh fbb clang dpkg-dev lintian ||
    echo "test: not every package the tests need could be installed; those tests try again or skip" >&2
fi
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DNEWS_SANITIZE=ON -DNEWS_TESTS=ON >/dev/null
cmake --build build-test -j"${JOBS:-$(nproc)}"
cd build-test
status=0
ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@" || status=$?
# ctest prints a failed test's output where it ends, often far above the
# summary; the end of each one's output again here, where a reader of the
# run's last lines finds it.
if [ "$status" -ne 0 ] && [ -s Testing/Temporary/LastTestsFailed.log ]; then
  while IFS=: read -r _ name; do
    echo "--- the end of what $name printed"
    awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, ": ") + 2) == name { mine = 1; next }
      mine && /^Output:$/ { inside = 1; getline; next }
      inside && /^<end of output>$/ { exit }
      inside { lines[n++ % 25] = $0 }
      END { for (i = (n > 25 ? n - 25 : 0); i < n; i++) print lines[i % 25] }
    ' Testing/Temporary/LastTest.log
  done <Testing/Temporary/LastTestsFailed.log
fi
exit "$status"
