#!/usr/bin/env bash
# Checks that every change of a file (rename, link, removal, a file created,
# cut or opened for writing, a change of mode or owner, a folder made) goes
# through the guarded primitives of core/vrbeneath.h and core/vrdurable.h,
# or is on the allow list scripts/fscheck-allow.txt with its reason. Prints
# each other call with its file, line and function and the way to fix it,
# and fails. Tests, benchmarks and fuzz targets are left out.
#
# Usage: scripts/fscheck.sh [--list] [--by-name] [source-folder [allow-list]]
#   --list     also prints every allowed call with the reason it is allowed;
#   --by-name  also lists the moves and removals made through a guarded
#              primitive by name alone, not by the identity of the file.
set -euo pipefail
exec python3 "$(dirname "$0")/fscheck.py" "$@"
