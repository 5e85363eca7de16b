#!/usr/bin/env bash
# Runs the conversion wizard by itself under a virtual display (with a
# window manager) on a fresh sample data folder and saves a picture of each
# stage (first page, last page, the run at work, the finished run with its
# closing box) as PNG under build/screenshots; then puts the run's backup
# back where an interrupted run leaves it and runs again, which saves the
# restore offer and the Restore Data Files dialog. Boxes are taken from the
# screen itself, as a person sees them.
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
# The window manager frames and places them as on a desktop.
shots() {
  timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    wm=""
    if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & wm=$!; sleep 1; fi
    rc=0
    build/bin/vrconv15shots "$1" "$2" || rc=$?
    if [ -n "$wm" ]; then kill "$wm"; fi
    exit $rc' shots "$data" build/screenshots
}
shots
# The run moved its backup into the holding folder; where an interrupted
# run leaves it, the next start offers to restore it.
mkdir -p "$data/backup"
cp "$data/VRV14OLD/backup/vrconv15.arq" "$data/backup/vrconv15.arq"
shots
ls -1 build/screenshots/wizard-*.png
