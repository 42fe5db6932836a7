#!/bin/sh
# Peak resident memory of tarn-host taking a big picture apart and putting
# it together again: extract --flags 255 of a SIDE x SIDE sample PNG (every
# plane and picture), and combine of its planes to a PNG.  Not part of the
# tests (it needs a few GB and some seconds); run it by hand:
#   sh scripts/peak-memory.sh [TARN_HOST] [SIDE]
# TARN_HOST defaults to build/native/tarn-host, SIDE to 8000.
set -eu
host=${1:-build/native/tarn-host}
side=${2:-8000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The peak resident set of a command, in MiB, from getrusage of the child.
peak() {
    python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
if r.returncode: sys.exit("failed: %d" % r.returncode)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' "$@"
}

"$host" sample "$work/s.png" --size "${side}x${side}" >/dev/null
pixels=$((side * side))
# What the plug-in holds after extract --flags 255: the 32-bit source, four
# planes of a byte a pixel, three 32-bit channel pictures and the mask (an
# 8-bit picture, the source's own).
held=$(( (pixels * 4 + pixels * 4 + pixels * 4 * 3 + pixels) / 1048576 ))
echo "extract --flags 255, ${side} x ${side}: peak $(peak "$host" extract "$work/s.png" --flags 255 --out "$work/x") MiB (source and results: ${held} MiB)"
echo "combine of four planes to PNG: peak $(peak "$host" combine --red "$work/x/RedChannel.pgm" --green "$work/x/GreenChannel.pgm" \
    --blue "$work/x/BlueChannel.pgm" --alpha "$work/x/AlphaChannel.pgm" --out "$work/c.png") MiB"
