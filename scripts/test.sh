#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: once as built for use, once
# with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target
# for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

bash scripts/build.sh build-asan -DVR_SANITIZE=ON -DVR_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900

if [ -f fuzz/CMakeLists.txt ]; then
  bash scripts/fuzz.sh 20
fi

# The closing line of the whole run.
ctest --test-dir build --parallel "$jobs" --timeout 600 | tail -n 3
