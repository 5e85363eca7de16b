#!/usr/bin/env bash
# Runs the conversion wizard by itself under a virtual display on a fresh
# sample data folder and saves a picture of each stage (first page, last
# page, the run at work, the finished run) as PNG under build/screenshots.
# Usage: scripts/screenshots.sh   (after scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
VR_TARGETS="vrconv15shots mkv14sample" bash scripts/build.sh build
data=build/screenshot-data
# Only a folder the sample writer made is removed.
if [ -e "$data" ] && [ ! -e "$data/vrv14gen.id" ]; then
  echo "screenshots: $data exists and was not made by mkv14sample; leaving it alone" >&2
  exit 1
fi
rm -rf "$data"
build/bin/mkv14sample "$data"
mkdir -p build/screenshots
rm -f build/screenshots/wizard-*.png
# The virtual display: the wizard's windows are drawn, nobody waits on them.
timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" build/bin/vrconv15shots "$data" build/screenshots
ls -1 build/screenshots/wizard-*.png
