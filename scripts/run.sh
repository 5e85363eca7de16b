#!/usr/bin/env bash
# Sets up the machine, builds the program, makes a sample data folder and runs
# the conversion wizard on it. Usage: scripts/run.sh [data-folder]
# Without a display it says so and saves pictures of the wizard instead
# (scripts/screenshots.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset): the wizard cannot be shown here."
  echo "run: saving pictures of the wizard on a sample folder instead (build/screenshots)."
  exec bash scripts/screenshots.sh
fi
VR_TARGETS="vrconv15 mkv14sample" bash scripts/build.sh build
if [ $# -ge 1 ]; then
  data=$1
else
  # A fresh sample version-14 folder; only a folder the sample writer made
  # is removed.
  data=build/sample-data
  if [ -e "$data" ] && [ ! -e "$data/vrv14gen.id" ]; then
    echo "run: $data exists and was not made by mkv14sample; leaving it alone" >&2
    exit 1
  fi
  rm -rf "$data"
  build/bin/mkv14sample "$data"
fi
exec build/bin/vrconv15 "$data"
