#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#
# Two build folders, each source compiled once:
#   build/       the program, the engine libraries and the benchmarks,
#                optimised, as a user runs them, and the tests that are
#                whole runs of it;
#   build-test/  every library with AddressSanitizer, UndefinedBehaviorSanitizer
#                and the fuzzer's coverage (clang), every test program and the
#                fuzz targets;
#   build-tsan/  the threaded tests (the director channel) with
#                ThreadSanitizer.
# The whole runs start once build/ is built and run while the other trees
# build; then each fuzz target runs for a short while and the sanitized
# suite runs once; ctest's own summary is the closing line. Each stage prints its time,
# on the clock and in CPU seconds (user + system of every process it ran; the
# figure that stays comparable on a shared machine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each fuzz target runs for 20 seconds where four or more run at once, for
# 5 on fewer processors (the twelve targets then take half a minute, not
# two; each still runs its whole corpus and a thousand new inputs or
# more). VR_FUZZ_SECONDS chooses.
fuzz_secs=${VR_FUZZ_SECONDS:-$(( jobs >= 4 ? 20 : 5 ))}
werror=-DVR_WERROR=ON
hz=$(getconf CLK_TCK)

# CPU time of this shell's finished children, in clock ticks.
cpu_ticks() {
  local st
  read -r -a st < "/proc/$$/stat"
  echo $(( st[15] + st[16] ))
}
total_start=$(date +%s)
total_cpu=$(cpu_ticks)
stage() {
  local name=$1; shift
  local start cpu; start=$(date +%s); cpu=$(cpu_ticks)
  echo "=== stage: $name"
  "$@"
  echo "=== stage: $name took $(( $(date +%s) - start )) s, CPU $(( ($(cpu_ticks) - cpu) / hz )) s"
}

stage setup bash scripts/setup.sh
# Unity builds: each target's sources compile in batches (cmake/VrUnity.cmake).
unity=-DVR_UNITY_BUILD=ON
# Precompiled standard-library and Qt headers, shared by the libraries of a
# tree (cmake/VrPch.cmake).
pch=-DVR_PCH=ON
# Line tables only (-g1) in build/: backtraces and profiles keep file and
# line, its compile takes a seventh less. build/ also holds the whole-run
# tests (VR_BUILD_KILLRUN): the whole-program kill and resume tests
# (tests/convrun, tests/convresume), the wizard's and the ledger step's
# whole runs (wizardrun_tests, ledgerrun_tests), the conversion engine's
# and the case-management step's kills (convkill_tests, vlconvkill_tests)
# and the screens (tests/screens), run optimised
# below and left out of build-test.
stage "build (program, benchmarks, whole-run tests)" \
  bash scripts/build.sh build -DVR_BUILD_TESTS=OFF -DVR_BUILD_KILLRUN=ON "$werror" "$unity" "$pch" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# The whole program killed and started again (the chosen kill points, pairs
# and power cuts, firms of several shapes killed at two step boundaries each,
# links met mid-run; then runs stopped at the edges of the ledger, billing and
# payables steps), each compared with the uninterrupted run, and the backups
# of firms of many shapes against what their runs change; the wizard's whole
# runs (products held and put right, the checked use of what a run opens,
# what is in the way of a step, the restore at the start), the ledger step's
# runs and kills, the conversion engine and the case-management step killed
# at their step boundaries, and
# the screens at each size (the picture tool runs the sample's conversion):
# from the optimised tree, as the user runs the program. Each of these tests
# is one or many whole runs, which the sanitizers make several times slower;
# the sanitized suite runs the same program's other tests, a whole run of
# every product among them.
rm -rf build/test-home
mkdir -p build/test-home/registry build/test-home/config
# Each process runs its tests one after another and waits on the disk for
# much of the time: the kill tests run in a few shards (each makes the
# original folder and its uninterrupted run again, about ten CPU seconds),
# the wizard's runs in two, one more process than there are processors at
# a time, the longest first; every process has a log of its own, printed
# when it fails.
whole_runs() {
  local shards=$(( jobs < 3 ? jobs : 3 )) runs=() i rc=0 running=0 next=0 pid prog idx n filter log
  local env_=(env VRX_KILL_SWEEP=chosen VRX_KILL_TWICE=chosen VRX_POWER_CUT=chosen QT_QPA_PLATFORM=offscreen
    VRX_REGISTRY_DIR="$PWD/build/test-home/registry" XDG_CONFIG_HOME="$PWD/build/test-home/config")
  # "<program> <shard> <shards> [<filter>]", the longest first.
  for ((i = 0; i < 2; i++)); do runs+=("wizardrun_tests $i 2"); done
  for ((i = 0; i < shards; i++)); do runs+=("convrun_tests $i $shards"); done
  runs+=("convresume_tests 0 1" "convkill_tests 0 1" "vlconvkill_tests 0 1")
  # The screens: the sample's conversion twice at the usual size, once at
  # each small screen, each on a display of its own.
  runs+=("screens_tests 0 1 ScreensTest.*" "screens_tests 0 1 *SmallScreensTest.*/1366x768*"
    "screens_tests 0 1 *SmallScreensTest.*/800x600at144*" "screens_tests 0 1 *SmallScreensTest.*/800x600at168*")
  runs+=("ledgerrun_tests 0 1")
  local -A log_of=()
  while (( next < ${#runs[@]} || running > 0 )); do
    if (( next < ${#runs[@]} && running <= jobs )); then
      read -r prog idx n filter <<< "${runs[$next]}"
      log=build/test-home/${prog%_tests}.$idx.log
      if [ -n "$filter" ]; then log=build/test-home/${prog%_tests}.$next.log; fi
      GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$idx timeout --kill-after=10 900 \
        "${env_[@]}" "build/bin/$prog" --gtest_brief=1 ${filter:+"--gtest_filter=$filter"} > "$log" 2>&1 &
      log_of[$!]=$log
      running=$(( running + 1 )); next=$(( next + 1 ))
      continue
    fi
    if wait -n -p pid; then
      if grep -q '^\[  SKIPPED \]' "${log_of[$pid]}"; then
        echo "skipped (${log_of[$pid]}):"; grep -A3 '^\[  SKIPPED \]' "${log_of[$pid]}" | head -n 8; rc=1
      else
        echo "${log_of[$pid]}: $(tail -n 1 "${log_of[$pid]}")"
      fi
    else
      echo "failed (${log_of[$pid]}):"; tail -n 60 "${log_of[$pid]}"; rc=1
    fi
    running=$(( running - 1 ))
  done
  return $rc
}
# The whole runs wait on the disk or on the programs they start for most of
# their time (about one processor's worth of work on two): they run in the
# background while the other trees build and the fuzzers and the threaded
# tests run, which take the processors they leave (at a lower priority, so
# that the whole runs keep their pace). Their stage below waits for them and
# prints what they printed, with their own time and CPU: their CPU counts in
# the stage during which they ended.
whole_log=build/test-home/whole-runs.log
(
  start=$(date +%s)
  rc=0
  whole_runs || rc=$?
  read -r -a st < "/proc/$BASHPID/stat"
  echo "(the whole runs took $(( $(date +%s) - start )) s, CPU $(( (st[15] + st[16]) / hz )) s)"
  exit $rc
) > "$whole_log" 2>&1 &
whole_pid=$!
# A stage that fails ends the run: the whole runs end with it.
# (timeout passes the signal on to the test program it runs).
trap 'pkill -TERM -P "$whole_pid" 2>/dev/null; kill "$whole_pid" 2>/dev/null || true' EXIT
wait_whole_runs() {
  local rc=0
  wait "$whole_pid" || rc=$?
  cat "$whole_log"
  return $rc
}
stage "build (sanitized tests, fuzz targets)" \
  nice -n 10 bash scripts/build.sh build-test -DVR_BUILD_FUZZ=ON -DVR_BUILD_BENCH=OFF -DVR_WHOLE_RUNS_OPTIMISED=ON \
    "$werror" "$unity" "$pch"
stage "build (thread-sanitized channel tests)" \
  env VR_TARGETS="channel_tests vrdirector" nice -n 10 bash scripts/build.sh build-tsan \
    -DVR_TSAN=ON -DVR_BUILD_BENCH=OFF "$werror" "$unity" "$pch"
if [ -s build-test/fuzz-targets.txt ]; then
  stage fuzz nice -n 10 bash scripts/fuzz.sh build-test "$fuzz_secs"
fi
# A test that does not choose its own registry store or per-user settings
# folder keeps them inside the build folder, never in the user's home.
export VRX_REGISTRY_DIR="$PWD/build-test/test-home/registry"
export XDG_CONFIG_HOME="$PWD/build-test/test-home/config"
rm -rf build-test/test-home
mkdir -p "$VRX_REGISTRY_DIR" "$XDG_CONFIG_HOME"
# Allocation and release stacks of ten frames (30 by default): a report
# still shows where the fault is in full; the suite takes about a tenth less.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=10
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The director's commands end the process with its threads running, by design.
# A hung test fails the stage after ten minutes instead of the whole run.
stage "tests (ThreadSanitizer)" timeout --kill-after=10 600 \
  env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0 \
  build-tsan/bin/channel_tests --gtest_brief=1
stage "whole runs (optimised)" wait_whole_runs
trap - EXIT
# ctest starts the longest test groups first when it knows their times from
# an earlier run: a new build folder starts from tests/ctest-costs.txt (the
# times of one whole run; a group it does not name starts last). One group
# more than there are processors keeps them busy while others wait on the
# disk or on a program they started.
costs=build-test/Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/ctest-costs.txt "$costs"
fi
stage tests ctest --test-dir build-test --output-on-failure --parallel "$((jobs + 1))" --timeout 120
echo "=== all stages took $(( $(date +%s) - total_start )) s, CPU $(( ($(cpu_ticks) - total_cpu) / hz )) s"
