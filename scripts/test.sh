#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite, then makes the
# README's Release build (benchmarks included) and builds the libFuzzer
# harnesses with clang 16, running each once over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check_layers.sh
./scripts/check_format.sh
# The benchmarks are built by the Release build below, where they are run;
# under the sanitizers they would only add a few GB and minutes of linking.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVK_SANITIZE=ON -DVK_WERROR=ON -DVK_BUILD_BENCH=OFF >/dev/null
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

# The Release build of everything, benchmarks and tests included, as the
# README's benchmark command makes it, warnings as errors: the optimiser's
# own warnings (g++ at -O3) show only there. The options the run script
# turns off are turned on again here.
cd ..
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_BENCH=ON -DVK_BUILD_TESTS=ON \
  -DVK_WERROR=ON >/dev/null
cmake --build build-release

# The libFuzzer build (clang 16, the whole build instrumented) as the README
# gives it, warnings as errors, so that it cannot stop building unnoticed;
# each harness then runs its seed corpus once (-runs=0), an undefined-behaviour
# report counting as a crash.
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DVK_BUILD_FUZZ=ON -DVK_BUILD_TESTS=OFF \
  -DVK_BUILD_BENCH=OFF -DVK_WERROR=ON >/dev/null
cmake --build build-fuzz --target vk_fuzzers
for harness in fuzz/*_fuzzer.cpp; do
  name=$(basename "$harness" _fuzzer.cpp)
  if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
    TZ=Asia/Shanghai "build-fuzz/fuzz/${name}_fuzzer" -runs=0 "fuzz/corpus/$name" >"build-fuzz/seeds_$name.log" 2>&1; then
    cat "build-fuzz/seeds_$name.log"
    echo "fuzz harness $name failed over its seed corpus"
    exit 1
  fi
done
echo "fuzz harnesses: every seed corpus ran"
