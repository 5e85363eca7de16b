#!/usr/bin/env bash
# Sets up the machine, builds the program, makes a sample data folder and runs
# the program on it. Usage: scripts/run.sh [data-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VR_TARGETS="vrconv15 vrv14sample" bash scripts/build.sh build
data=${1:-build/sample-data}
# A data folder that does not exist yet is made as a version-14 installation
# left it (configuration files, old and new programs, an error log, c-tree
# files), for the conversion to work on.
if [ ! -e "$data" ]; then
  build/bin/vrv14sample "$data"
fi
# The sample data folder: a stand-alone installation (no database server, so
# the "vrsrvr.kld" marker says that no "vrsrvr.cfg" is expected).
mkdir -p "$data"
[ -e "$data/vrsrvr.cfg" ] || touch "$data/vrsrvr.kld"
# Without a display the program runs on Qt's offscreen platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec build/bin/vrconv15 "$data"
