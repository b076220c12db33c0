#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
#
#   bash scripts/test.sh              # everything
#   bash scripts/test.sh -R board     # arguments go to ctest
#   JOBS=2 bash scripts/test.sh       # build jobs and tests at once (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DNEWS_SANITIZE=ON -DNEWS_TESTS=ON >/dev/null
cmake --build build-test -j"${JOBS:-$(nproc)}"
cd build-test
ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@"
