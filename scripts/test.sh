#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite: once as a
# normal optimised build, then the unit and integration tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency-heavy tests under
# ThreadSanitizer, and a short run of every fuzz target on its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Compiling takes memory as well as cores: as many jobs as both allow.
build_jobs=$(bash scripts/build_jobs.sh)
step() { echo "=== $* ($(date +%T))"; }
# A compiler cache (installed by setup.sh) keeps what the four configurations compiled,
# so that a later run compiles only what changed.
cache=()
if command -v ccache >/dev/null 2>&1; then
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step "Release build and every test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_WERROR=ON "${cache[@]}"
cmake --build build -j "$build_jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "AddressSanitizer + UBSan: unit and integration tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE=ON -DTOVI_WERROR=ON \
  "${cache[@]}"
cmake --build build-asan -j "$build_jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L "unit|integration"

step "ThreadSanitizer: concurrency-heavy tests"
bash scripts/tsan.sh build-tsan "$build_jobs"

step "Fuzz targets: short run on the seed corpus"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVI_FUZZ=ON -DTOVI_TESTS=OFF -DTOVI_WERROR=ON "${cache[@]}"
cmake --build build-fuzz -j "$build_jobs" --target fuzz_all
bash fuzz/run.sh build-fuzz 20
step "done"
