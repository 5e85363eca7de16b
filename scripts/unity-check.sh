#!/usr/bin/env bash
# Checks a configured unity-build tree (VR_UNITY_BUILD=ON) for sources whose
# file-local names collide in a batch, without building it: moc runs, then
# each batch is compiled with -fsyntax-only (a few minutes on two cores; a
# full build of the sanitized tree takes far longer). The errors name the
# colliding sources: rename the file-local name, share one copy of it, or
# list the source in cmake/VrUnity.cmake.
# Usage: [VR_JOBS=n] scripts/unity-check.sh [build-dir]   (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
[ -f "$dir/compile_commands.json" ] || { echo "$dir is not a configured build tree" >&2; exit 2; }
cmake "$dir" >/dev/null
# moc's outputs, which sources include, without building anything else.
for t in $(ninja -C "$dir" -t targets all | grep -o '^[^ /][^ ]*_autogen/timestamp:' | tr -d ':'); do
  ninja -C "$dir" -t commands -s "$t"
done | (cd "$dir" && bash) >/dev/null
python3 - "$dir" "${VR_JOBS:-2}" <<'PY'
import json, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
tree, jobs = sys.argv[1], int(sys.argv[2])
batches = [e for e in json.load(open(f"{tree}/compile_commands.json")) if "/Unity/unity_" in e["file"]]
def check(e):
    cmd = re.sub(r"-Xclang -include-pch -Xclang \S+", "", e["command"])
    cmd = re.sub(r" -o \S+", " ", cmd).replace(" -c ", " -fsyntax-only ")
    r = subprocess.run(cmd, shell=True, cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stderr
failed = 0
with ThreadPoolExecutor(jobs) as pool:
    for name, rc, err in pool.map(check, batches):
        if rc != 0:
            failed += 1
            print(f"== {name}\n{err}")
print(f"{len(batches)} batches, {failed} with errors")
sys.exit(1 if failed else 0)
PY
