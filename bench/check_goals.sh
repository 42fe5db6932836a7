#!/bin/sh
# Checks that bench/README.md's table gives every goal of tarn-bench's
# table and no other: for each row of its "What is measured" section whose
# last cell is a goal, every key in its first cell with that goal, against
# tarn-bench --goals.  (The whole-process comparison's table, in a section
# of its own, holds goals of scripts/compare-peers.sh.)
# Usage: check_goals.sh TARN-BENCH README
set -eu
bench=$1
readme=$2
tmp=${TMPDIR:-/tmp}/tarn-goals.$$
trap 'rm -f "$tmp".*' EXIT
"$bench" --goals | tr -d '\r' | sort > "$tmp.code"
awk -F'|' '
    /^## / { measured = $0 ~ /^## What is measured/ }
    measured && /^\| `/ {
        goal = $(NF - 1)
        gsub(/ /, "", goal)
        sub(/≤/, "<=", goal)
        sub(/≥/, ">=", goal)
        if (goal !~ /^[<>]=[0-9.]+$/) next
        split(goal, g, "=")
        value = sprintf("%.2f", substr(goal, 3))
        keys = $2
        while (match(keys, /`[^`]+`/)) {
            print substr(keys, RSTART + 1, RLENGTH - 2), substr(goal, 1, 2) value
            keys = substr(keys, RSTART + RLENGTH)
        }
    }' "$readme" | sort > "$tmp.readme"
if ! diff -u "$tmp.readme" "$tmp.code" > "$tmp.diff"; then
    echo "bench/README.md's goals (-) differ from tarn-bench's table (+):" >&2
    cat "$tmp.diff" >&2
    exit 1
fi
