#!/usr/bin/env bash
# Checks that the source folders form layers: a folder's #include lines name
# only folders below it.
#
# The layer folders, lowest first, are listed in LAYERS below: the top-level
# folders, and under ui/ each of its sub-folders (each a layer of its own).
# Prints the include graph between them ("a -> b: n" with n the includes) and
# fails when
#   - two top-level folders include each other (both ways), or
#   - a folder includes one listed above it, or one that is not listed.
# Tests, benchmarks and fuzz targets are left out: they may reach any layer.
#
# Usage: scripts/layercheck.sh [source-folder]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

LAYERS="platform core engine data tasks sysconfig ledgers billing payables trust
        ui/controls ui/dates casemgmt filelists backup channel ui/lists ui/taskdlg
        conversion"
NOT_LAYERS="tests bench fuzz docs scripts cmake resources"

# The layer a path (a source file's, or an included one's) lies in; empty for
# a path outside the layer folders.
layer_awk='
function layer(p,   parts, n) {
  n = split(p, parts, "/")
  if (n < 2) return ""
  if (parts[1] == "ui") return (n >= 3 ? "ui/" parts[2] : "")
  return parts[1]
}'

sources=()
for d in */; do
  d=${d%/}
  case " $(echo $NOT_LAYERS) " in *" $d "*) continue ;; esac
  case $d in build*) continue ;; esac
  sources+=("$d")
done

edges=$(grep -rHoE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cc' --include='*.cpp' \
          '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "${sources[@]}" |
  sed -E 's/^([^:]+):.*"([^"]+)"$/\1 \2/' |
  awk "$layer_awk"'
    { from = layer($1); to = layer($2)
      if (from != "" && to != "" && from != to) n[from " " to]++ }
    END { for (e in n) print e, n[e] }' |
  awk -v dirs="$(printf '%s\n' "${sources[@]}")" '
    BEGIN { m = split(dirs, d, "\n"); for (i = 1; i <= m; i++) top[d[i]] = 1 }
    { t = $2; sub(/\/.*/, "", t); if (t in top || $2 ~ /^ui\//) print }' |
  sort)

echo "Include graph of the layer folders (a -> b: includes):"
echo "$edges" | awk 'NF { printf "  %s -> %s: %s\n", $1, $2, $3 }'

fail=0
# Each layer's position, lowest first.
rank() {
  local i=0 l
  for l in $LAYERS; do
    if [ "$l" = "$1" ]; then echo $i; return; fi
    i=$((i + 1))
  done
  echo -1
}
while read -r from to count; do
  [ -n "$from" ] || continue
  rf=$(rank "$from"); rt=$(rank "$to")
  if [ "$rf" -lt 0 ]; then echo "FAIL: $from is not a listed layer (scripts/layercheck.sh)"; fail=1; continue; fi
  if [ "$rt" -lt 0 ]; then echo "FAIL: $to is not a listed layer (scripts/layercheck.sh)"; fail=1; continue; fi
  if [ "$rt" -gt "$rf" ]; then
    echo "FAIL: $from includes $to, a layer above it:"
    grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cc' --include='*.cpp' \
      "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$to/" "$from" | sed 's/^/    /'
    fail=1
  fi
done <<< "$edges"

# Pairs of top-level folders that include each other.
pairs=$(echo "$edges" | awk 'NF { a = $1; b = $2; sub(/\/.*/, "", a); sub(/\/.*/, "", b)
                                  if (a != b) e[a " " b] = 1 }
                             END { for (k in e) { split(k, x, " ")
                                     if ((x[2] " " x[1]) in e && x[1] < x[2]) print x[1], x[2] } }')
while read -r a b; do
  [ -n "$a" ] || continue
  echo "FAIL: $a/ and $b/ include each other"
  fail=1
done <<< "$pairs"

if [ "$fail" -ne 0 ]; then
  echo "The folders do not form layers (lowest first: $(echo $LAYERS))."
  exit 1
fi
echo "The folders form layers (lowest first: $(echo $LAYERS))."
