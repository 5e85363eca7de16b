#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a few seconds.
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVR_BUILD_FUZZ=ON -DVR_BUILD_TESTS=OFF -DVR_BUILD_BENCH=OFF >/dev/null
[ -s build-fuzz/fuzz-targets.txt ] || { echo "no fuzz targets"; exit 0; }
# Only the fuzz targets (and what they link) are built here.
cmake --build build-fuzz --parallel "$(nproc)" --target $(cat build-fuzz/fuzz-targets.txt)
while read -r t; do
  [ -n "$t" ] || continue
  corpus=fuzz/corpus/$t
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzzing $t for ${secs}s"
  build-fuzz/bin/"$t" -max_total_time="$secs" -print_final_stats=0 -artifact_prefix="build-fuzz/$t-" "$work" >build-fuzz/"$t".log 2>&1 \
    || { tail -n 40 build-fuzz/"$t".log; rm -rf "$work"; exit 1; }
  rm -rf "$work"
done < build-fuzz/fuzz-targets.txt
echo "fuzzing passed"
