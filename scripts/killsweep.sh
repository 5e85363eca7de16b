#!/usr/bin/env bash
# The whole-program kill sweep: a version-14 folder with all six products is
# converted once, then for every rename, sync and unlink of that run a fresh
# copy is killed just before it, started again through the program's normal
# start and compared with the uninterrupted run's folder.
# Usage: scripts/killsweep.sh [shards] (default 2, run side by side),
# scripts/killsweep.sh <shard>/<shards> (one shard of them, e.g. 10/200),
# scripts/killsweep.sh <first>-<last> (the points first to last, e.g. a
# failing point and its neighbours), or
# scripts/killsweep.sh chosen (the test's table of chosen kill points only).
# scripts/killsweep.sh twice <shard>/<shards> kills twice in a row: every
# twentieth point of the run (one shard of them), the resumed run killed
# again at a spread of its own points, then started once more;
# scripts/killsweep.sh twice chosen runs the test's table of chosen pairs.
# scripts/killsweep.sh power [shards | <shard>/<shards> | <first>-<last> |
# chosen] cuts the power instead (every point of the run by default): the
# run dies at the point and every write not yet made durable is lost, as
# after a power cut (see tests/support/faultio.h).
# VRX_KILL_KEEP=<folder> keeps the folders of each failing point there.
# The failing points are listed at the end ("killed before point N: ...",
# "power cut before point N: ...").
# Builds build-test/bin/convrun_tests first when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
shards=${1:-2}
mode=""
filter='KillRunTest.EachKillPoint*'
var=VRX_KILL_SWEEP
tag=""
if [ "$shards" = twice ]; then
  filter='KillRunTest.EachPairOfKills*'
  var=VRX_KILL_TWICE
  tag=twice-
  shards=${2:-chosen}
  case "$shards" in chosen | */*) ;; *) echo "usage: $0 twice <shard>/<shards> | twice chosen" >&2; exit 2 ;; esac
  mode=$shards
  shards=1
fi
if [ "$shards" = power ]; then
  filter='KillRunTest.EachPowerCut*'
  var=VRX_POWER_CUT
  tag=power-
  shards=${2:-2}
fi
if [ "$shards" = chosen ]; then mode=chosen; shards=1; fi
case "$shards" in */* | *-*) mode=$shards; shards=1 ;; esac
bin=build-test/bin/convrun_tests
if [ ! -x "$bin" ]; then
  VR_JOBS=${VR_JOBS:-2} VR_TARGETS=convrun_tests CC=clang CXX=clang++ \
    bash scripts/build.sh build-test -DVR_BUILD_FUZZ=ON -DVR_BUILD_BENCH=OFF -DVR_WERROR=ON
fi
export VRX_REGISTRY_DIR=$PWD/build-test/test-home/registry XDG_CONFIG_HOME=$PWD/build-test/test-home/config
mkdir -p "$VRX_REGISTRY_DIR" "$XDG_CONFIG_HOME"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
pids=()
logs=()
for ((s = 0; s < shards; s++)); do
  sweep=${mode:-$s/$shards}
  logs+=("build-test/killsweep-${tag}${sweep//\//-of-}.log")
  env "$var=$sweep" "$bin" --gtest_filter="$filter" > "${logs[$s]}" 2>&1 &
  pids+=($!)
done
status=0
for ((s = 0; s < shards; s++)); do
  if wait "${pids[$s]}"; then echo "shard ${mode:-$s/$shards}: passed"; else echo "shard ${mode:-$s/$shards}: FAILED (${logs[$s]})"; status=1; fi
done
grep -h "killed before point\|power cut before point" "${logs[@]}" | sort -u || true
exit $status
