#!/usr/bin/env bash
# Configures and builds one build folder.
# Usage: [VR_TARGETS="t1 t2"] scripts/build.sh <build-dir> [extra cmake arguments...]
# Without VR_TARGETS everything is built; VR_JOBS caps the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
# clang compiles every tree (scripts/setup.sh installs it): the sanitized
# trees and the fuzz targets need it, and the optimised tree compiles in
# about half the time g++ takes. CC and CXX choose another compiler for a
# new build folder (an existing one keeps the compiler it was made with).
if [ -z "${CC:-}" ] && command -v clang >/dev/null; then export CC=clang; fi
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null; then export CXX=clang++; fi
dir=${1:-build}; shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
if [ -n "${VR_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" --parallel "${VR_JOBS:-$(nproc)}" --target ${VR_TARGETS}
else
  cmake --build "$dir" --parallel "${VR_JOBS:-$(nproc)}"
fi
