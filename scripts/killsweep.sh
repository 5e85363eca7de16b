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
# Runs the optimised kill tests of build/ (built first when missing; CI's
# first stage builds them too), their folders on /dev/shm where it exists
# (TMPDIR set otherwise is kept): a point then takes a second or two, and
# the whole power-cut sweep (about 3,100 points) half an hour on six cores.
# VRX_KILL_BIN=build-test/bin/convrun_tests runs the sanitized build instead
# (about twenty times slower).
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
bin=${VRX_KILL_BIN:-build/bin/convrun_tests}
if [ ! -x "$bin" ]; then
  case "$bin" in
    build-test/*)
      VR_JOBS=${VR_JOBS:-2} VR_TARGETS=convrun_tests CC=clang CXX=clang++ \
        bash scripts/build.sh build-test -DVR_BUILD_FUZZ=ON -DVR_BUILD_BENCH=OFF -DVR_WERROR=ON ;;
    *)
      VR_JOBS=${VR_JOBS:-2} VR_TARGETS=convrun_tests CC=clang CXX=clang++ \
        bash scripts/build.sh build -DVR_BUILD_TESTS=OFF -DVR_BUILD_KILLRUN=ON -DVR_WERROR=ON ;;
  esac
fi
case "$bin" in */bin/*) tree=${bin%%/bin/*} ;; *) tree=$(dirname "$bin") ;; esac
tree=$(realpath -m "$tree")
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
pids=()
logs=()
for ((s = 0; s < shards; s++)); do
  sweep=${mode:-$s/$shards}
  # Each shard its own registry and settings folder.
  home=$tree/test-home/killsweep-$s
  mkdir -p "$home/registry" "$home/config"
  logs+=("$tree/killsweep-${tag}${sweep//\//-of-}.log")
  env "$var=$sweep" VRX_REGISTRY_DIR="$home/registry" XDG_CONFIG_HOME="$home/config" \
    "$bin" --gtest_filter="$filter" > "${logs[$s]}" 2>&1 &
  pids+=($!)
done
status=0
for ((s = 0; s < shards; s++)); do
  if wait "${pids[$s]}"; then echo "shard ${mode:-$s/$shards}: passed"; else echo "shard ${mode:-$s/$shards}: FAILED (${logs[$s]})"; status=1; fi
done
grep -h "killed before point\|power cut before point" "${logs[@]}" | sort -u || true
exit $status
