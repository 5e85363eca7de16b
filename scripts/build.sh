#!/usr/bin/env bash
# Configures and builds one build folder.
# Usage: [VR_TARGETS="t1 t2"] scripts/build.sh <build-dir> [extra cmake arguments...]
# Without VR_TARGETS everything is built; VR_JOBS caps the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
dir=${1:-build}; shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
if [ -n "${VR_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" --parallel "${VR_JOBS:-$(nproc)}" --target ${VR_TARGETS}
else
  cmake --build "$dir" --parallel "${VR_JOBS:-$(nproc)}"
fi
