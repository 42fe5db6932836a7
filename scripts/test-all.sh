#!/bin/sh
# Sets up what is missing, then builds and runs every test: the asan and
# win32 flavours in full, the channel tests under ThreadSanitizer with the
# row runner on many threads, and each fuzzer for a bounded time.  Exits
# non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
status=0
for preset in asan win32 tsan; do
    echo "== $preset: build"
    sh scripts/build.sh "$preset"
    echo "== $preset: test"
    ctest --preset "$preset" || status=1
done
if [ -x build/win32/wine-run.sh ]; then
    WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi
sh scripts/fuzz.sh "${TARN_FUZZ_SECONDS:-60}" || status=1
exit $status
