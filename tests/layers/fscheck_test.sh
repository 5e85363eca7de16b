#!/usr/bin/env bash
# The check of the calls that change files (scripts/fscheck.sh), run over the
# small tree in fsfixture/: it names exactly the calls marked "changes in"
# there, in the function each names, and passes once they are gone (listing
# the moves by name when asked); an allow-list entry allows only the calls
# it names in the function it names; the tests/ folder is not looked at; a
# bad entry and an entry that allows nothing are named.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/fscheck.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/fsfixture" "$work/tree"
tree="$work/tree"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. Every marked call, and only those, each with its place and function.
out=$(bash "$check" "$tree" "$tree/fscheck-allow.txt"); rc=$?
[ "$rc" -eq 1 ] || fail "the tree with raw calls passed (exit $rc)"
want=$(grep -n '// changes in ' "$tree/conversion/keep.cpp" |
  sed -E 's|^([0-9]+):.*// changes in (.*)$|conversion/keep.cpp:\1 in \2|' | sort)
got=$(echo "$out" | grep -E '^[^ ]+:[0-9]+: ' | sed -E 's|^([^ ]+:[0-9]+): [^ ]+ in (.*)$|\1 in \2|' | sort)
[ "$want" = "$got" ] || fail "named calls differ (- marked, + named):
$(diff <(echo "$want") <(echo "$got"))"
echo "$out" | grep -qx 'conversion/keep.cpp:[0-9]*: rename() in putAway' || fail "the raw rename is not named in putAway"
echo "$out" | grep -q 'fix: move by identity with renameWrittenBeneath' || fail "no way to fix a rename is given"

# 2. Without the marked calls the tree passes: the allowed calls (the
#    primitives, the listed unlinkat) and the look-alikes are not named.
sed -i '/\/\/ changes in /d' "$tree/conversion/keep.cpp"
sed -i '/^           O_RDWR);$/d' "$tree/conversion/keep.cpp"
out=$(bash "$check" "$tree" "$tree/fscheck-allow.txt"); rc=$?
[ "$rc" -eq 0 ] || fail "the tree without raw calls failed (exit $rc): $out"

#    Asked for, the moves and removals made by name through a guarded
#    primitive are listed too, and the tree still passes.
out=$(bash "$check" --by-name "$tree" "$tree/fscheck-allow.txt"); rc=$?
[ "$rc" -eq 0 ] || fail "listing the moves by name failed the check (exit $rc)"
echo "$out" | grep -qx 'by name: conversion/keep.cpp:[0-9]*: renameBeneath() in putAway' ||
  fail "the move by name is not listed: $out"

# 3. An entry allows only its calls in its function: a raw rename added
#    where an unlinkat is allowed is named, with the member's class.
sed -i 's|^    return ::unlinkat(dir, "keep.tmp", 0);|    ::rename("keep.tmp", "kept");\n&|' "$tree/conversion/keep.cpp"
out=$(bash "$check" "$tree" "$tree/fscheck-allow.txt"); rc=$?
[ "$rc" -eq 1 ] || fail "a raw rename beside an allowed unlinkat passed (exit $rc)"
echo "$out" | grep -qx 'conversion/keep.cpp:[0-9]*: rename() in Keeper::finish' || fail "the added rename is not named in Keeper::finish: $out"

# 4. A line that is no entry stops the check; an entry that allows nothing is named.
printf 'conversion/keep.cpp putAway\n' >> "$tree/fscheck-allow.txt"
bash "$check" "$tree" "$tree/fscheck-allow.txt" > /dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "a bad entry was taken (exit $rc)"
sed -i '$d' "$tree/fscheck-allow.txt"
printf 'conversion/gone.cpp  putAway  rename  a file that is no more\n' >> "$tree/fscheck-allow.txt"
out=$(bash "$check" "$tree" "$tree/fscheck-allow.txt")
echo "$out" | grep -q 'the entry conversion/gone.cpp allows nothing now' || fail "an entry that allows nothing is not named: $out"

[ "$failures" -eq 0 ] && echo "The check names every raw change and only those."
exit $((failures != 0))
