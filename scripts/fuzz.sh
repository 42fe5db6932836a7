#!/bin/sh
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer, UBSan) and runs
# each for SECONDS (default 60), starting from the committed seed corpus.
# New inputs the run finds go to a scratch folder, so the tree stays clean.
# Exits non-zero on any finding.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/build.sh fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in digest channels image; do
    mkdir -p "$scratch/$target"
    echo "== fuzz $target for ${seconds}s"
    if ! (cd "$scratch" && "$OLDPWD/build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$scratch/" "$scratch/$target" "$OLDPWD/tests/fuzz/corpus/$target" 2>"$scratch/$target.log"); then
        status=1
        tail -n 40 "$scratch/$target.log"
        for a in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-*; do
            [ -f "$a" ] && echo "finding: $(od -An -tx1 "$a" | tr -d '\n' | head -c 400)"
        done
    fi
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$scratch/$target.log" | tail -n 2 || true
done
exit $status
