#!/bin/sh
# Sets up what is missing, then builds and runs every test: the asan and
# win32 flavours in full, the whole suite again under ThreadSanitizer with
# the row runner on every core, and each fuzzer for a bounded time.  Ends
# with one line of totals; exits non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
for preset in asan win32 tsan; do
    echo "== $preset: build"
    sh scripts/build.sh "$preset"
    echo "== $preset: test"
    if ! ctest --preset "$preset" >"$log.$preset" 2>&1; then
        status=1
        # What each failing test printed, up to the next test's line.
        awk '/^ *Start +[0-9]+:|^ *[0-9]+\/[0-9]+ +Test +#/ {show = 0} /\*\*\*(Failed|Exception|Timeout)/ {show = 1} show' \
            "$log.$preset" | head -n 300
    fi
    grep -E "tests passed|\(Failed\)|\(SEGFAULT\)|\(Timeout\)|Exception|Not Run|Errors while" "$log.$preset" || true
    cat "$log.$preset" >>"$log"
    rm -f "$log.$preset"
done
if [ -x build/win32/wine-run.sh ]; then
    WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi
fuzz=passed
sh scripts/fuzz.sh "${TARN_FUZZ_SECONDS:-60}" || { status=1; fuzz=failed; }
echo "== fuzzing $fuzz"
# Totals over the three test runs, in the form CI reads.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | awk '{s+=$1} END {print s+0}')
failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | awk '{s+=$1} END {print s+0}')
echo "$((total - failed)) passed, $failed failed"
exit $status
