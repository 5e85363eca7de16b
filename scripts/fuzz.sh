#!/usr/bin/env bash
# Runs each fuzz target of a build folder for a few seconds, as many at once
# as there are processors. The folder is built with
#   CC=clang CXX=clang++ scripts/build.sh <dir> -DVR_BUILD_FUZZ=ON
# (scripts/test.sh does that); a crash prints the target's log and fails.
# Usage: scripts/fuzz.sh [build-dir] [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
secs=${2:-20}
# Absolute: a target may change its working folder (the saved-formula reader
# works in a private one), and libFuzzer then still finds where to write.
dir=$(cd "$dir" && pwd)
[ -s "$dir/fuzz-targets.txt" ] || { echo "no fuzz targets in $dir"; exit 0; }
run_one() {
  local dir=$1 secs=$2 t=$3
  local work; work=$(mktemp -d)
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t"/. "$work"/
  if "$dir/bin/$t" -max_total_time="$secs" -print_final_stats=0 \
       -artifact_prefix="$dir/$t-" "$work" >"$dir/$t.log" 2>&1; then
    echo "fuzzed $t for ${secs}s"
    rm -rf "$work"
  else
    echo "fuzz target $t failed:"; tail -n 40 "$dir/$t.log"
    rm -rf "$work"
    return 1
  fi
}
export -f run_one
grep -v '^$' "$dir/fuzz-targets.txt" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ "$dir" "$secs" {}
echo "fuzzing passed"
