#!/bin/sh
# The first thing to run: sets up what is missing, builds the plug-ins, and
# shows them at work in tarn-host on bundled inputs.
#
#   sh scripts/demo.sh [OUT]      the results go into OUT (default demo-output/)
#
# Draws the sample picture, splits it with ImageChannelMixer into every
# channel plane, grey channel picture and its mask, builds it back from the
# planes, and digests docs/sample.txt with MD5 and HMAC-MD5.  Exits non-zero
# when anything fails, or when the pictures are not those in docs/pictures/
# (the ones README.md shows).
set -eu
caller=$(pwd)
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
    case "$1" in
        /*) out=$1 ;;
        *) out="$caller/$1" ;;
    esac
else
    out="$PWD/demo-output"
fi

sh scripts/setup.sh native
# A build folder of its own with only what the demo runs: tarn-host and the
# plug-ins it loads, no tests, no benchmarks.
build=build/demo
echo "Building the plug-ins and tarn-host in $build ..."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF \
        >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo: configuring the build failed" >&2
    exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)
# One line per file compiled or linked, as make gets to it; everything make
# says goes to the log, and its status after it.
{ cmake --build "$build" --target tarn-host --parallel "$jobs" 2>&1; echo "demo: build status $?"; } \
    | tee -a "$log" \
    | sed -n -u -e 's/^\(\[ *[0-9]*%\]\) Building CXX object .*\.dir\/\(.*\)\.o$/  \1 \2/p' \
                -e 's/^\(\[ *[0-9]*%\]\) Linking CXX .* \([^ ]*\)$/  \1 linking \2/p'
if ! grep -q '^demo: build status 0$' "$log"; then
    cat "$log" >&2
    echo "demo: the build failed" >&2
    exit 1
fi
grep -q 'Building CXX object' "$log" || echo "  (up to date)"

host=$build/tarn-host
mkdir -p "$out"
"$host" sample "$out/Sample.png" >/dev/null
"$host" extract "$out/Sample.png" --flags 255 --format png --out "$out" >/dev/null
"$host" combine --red "$out/RedChannel.png" --green "$out/GreenChannel.png" --blue "$out/BlueChannel.png" \
    --alpha "$out/AlphaChannel.png" --out "$out/Recombined.png" >/dev/null
md5=$("$host" md5 docs/sample.txt)
hmac=$("$host" hmac-md5 --key-file docs/sample-key.txt docs/sample.txt)

differ=""
for p in Sample RedChannel GreenChannel BlueChannel AlphaChannel RedChannelPicture GreenChannelPicture \
         BlueChannelPicture AlphaChannePicture Recombined; do
    cmp -s "$out/$p.png" "docs/pictures/$p.png" || differ="$differ $p.png"
done

echo
echo "Done.  The pictures are in $out/"
echo "  Sample.png                 the sample picture: colours, gradients, a soft alpha edge"
echo "  RedChannel.png, GreenChannel.png, BlueChannel.png, AlphaChannel.png"
echo "                             ExtractChannels' planes (AlphaChannel: the mask's levels)"
echo "  RedChannelPicture.png, GreenChannelPicture.png, BlueChannelPicture.png"
echo "                             its grey channel pictures"
echo "  AlphaChannePicture.png     the mask"
if cmp -s "$out/Sample.png" "$out/Recombined.png"; then
    echo "  Recombined.png             CombineChannels of the four planes: Sample.png again, byte for byte"
else
    echo "  Recombined.png             CombineChannels of the four planes"
fi
echo
echo "Digests of docs/sample.txt:"
printf '  %-25s  %s\n' "MD5" "${md5%% *}" "HMAC-MD5, key \"$(cat docs/sample-key.txt)\"" "${hmac%% *}"
echo
echo "More: $host --help, and docs/reference.md for the classes."
if [ -n "$differ" ]; then
    echo "demo: these differ from docs/pictures/, which README.md shows:$differ" >&2
    exit 1
fi
echo "The pictures are those README.md shows (docs/pictures/), byte for byte."
