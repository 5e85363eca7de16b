#!/usr/bin/env bash
# Runs the conversion against the stand-in director: a sample data folder
# (or the folder given), vrdirector on a free loopback port, "vrsrvr.cfg"
# naming a server and the director, then the wizard. Without a display the
# wizard runs under a virtual display and its stages are saved as pictures
# (build/screenshots-director). The director this script started is stopped
# by its pid at the end, and a "vrsrvr.cfg" the folder had is put back.
#
# Usage: scripts/run-director.sh [--busy] [data-folder]
#   --busy   another user is logged in at the director (without a task), so
#            that the conversion's start shows the Conflicting Activities list;
#            the script prints how to log that user off through the
#            director's command pipe (a FIFO in a temporary folder, named in
#            the script's output)
# The director's log (every frame it received and sent) is build/director.log.
set -euo pipefail
cd "$(dirname "$0")/.."
busy=0
data=""
for arg in "$@"; do
  case "$arg" in
    --busy) busy=1 ;;
    -*) echo "run-director: unknown option $arg" >&2; exit 2 ;;
    *) data=$arg ;;
  esac
done
bash scripts/setup.sh
display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=0; fi
wizard=vrconv15
[ "$display" = 1 ] || wizard=vrconv15shots
VR_TARGETS="vrdirector mkv14sample $wizard" bash scripts/build.sh build
if [ -z "$data" ]; then
  # A fresh sample folder; only a folder the sample writer made is removed.
  data=build/director-data
  if [ -e "$data" ] && [ ! -e "$data/vrv14gen.id" ]; then
    echo "run-director: $data exists and was not made by mkv14sample; leaving it alone" >&2
    exit 1
  fi
  rm -rf "$data"
  build/bin/mkv14sample "$data"
fi

work=$(mktemp -d)
fifo=$work/commands
mkfifo "$fifo"
log=build/director.log
saved=""
if [ -e "$data/vrsrvr.cfg" ]; then
  saved=$work/vrsrvr.cfg
  cp -p "$data/vrsrvr.cfg" "$saved"
fi
build/bin/vrdirector --port 0 <"$fifo" >"$log" &
pid=$!
# The director ends when its standard input ends: this script holds it open.
exec 3>"$fifo"
cleanup() {
  exec 3>&- || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$saved" ]; then cp -p "$saved" "$data/vrsrvr.cfg"; else rm -f "$data/vrsrvr.cfg"; fi
  rm -rf "$work"
}
trap cleanup EXIT
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run-director: the director did not start (see $log)" >&2
  exit 1
fi
echo "run-director: director (pid $pid) on 127.0.0.1:$port"
printf 'SERVER1\r\n127.0.0.1:%s\r\n' "$port" >"$data/vrsrvr.cfg"
echo "run-director: the director's commands (see tests/director/vrdirector.cpp) go to its command pipe:"
echo "  echo table > $fifo"
if [ "$busy" = 1 ]; then
  echo "login CLERK 1 - 0" >&3
  login=""
  for _ in $(seq 1 100); do
    login=$(sed -n 's/^login=\([0-9]*\)$/\1/p' "$log" | head -n 1)
    [ -n "$login" ] && break
    sleep 0.1
  done
  echo "run-director: CLERK is logged in at the director (login ${login:-?}); to log CLERK off while the" \
    "wizard waits: echo 'drop ${login:-<login>}' > $fifo"
fi
status=0
if [ "$display" = 1 ]; then
  build/bin/vrconv15 "$data" || status=$?
else
  echo "run-director: no display: saving pictures of the wizard instead (build/screenshots-director)"
  mkdir -p build/screenshots-director
  rm -f build/screenshots-director/wizard-*.png
  timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" build/bin/vrconv15shots "$data" \
    build/screenshots-director || status=$?
  ls -1 build/screenshots-director/wizard-*.png 2>/dev/null || true
fi
echo "table" >&3
sleep 0.2
echo "run-director: the director's task table at the end:"
grep '^row ' "$log" || echo "  (empty)"
exit "$status"
