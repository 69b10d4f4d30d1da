#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check_layers.sh
./scripts/check_format.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVK_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-test
cd build-test
# One CTest entry per suite executable (one process per case would cost about
# 1.4 s of start-up each under the sanitizers, for over a thousand cases); on
# a failure the failing cases are named once more at the end.
if ! ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"; then
  echo "failing cases:"
  grep -h '^\[  FAILED  \] [A-Za-z_0-9/]*\.' Testing/Temporary/LastTest.log | sed 's/ (.*//' | sort -u || true
  exit 1
fi
