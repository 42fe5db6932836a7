#!/bin/sh
# Builds and runs the benchmarks (bench/README.md): the native build with
# tarn-bench, and the 32-bit MD5 benchmark with g++ -m32.  Prints the table
# of ratios and goals, writes it to build/native/bench-ratios.json, and
# draws the scaling plots (build/native/bench-threads-*.png and
# bench-sizes-*.png) with gnuplot.
# Arguments go to tarn-bench, e.g. --repetitions=21, --only=md5,hmac or
# --no-scaling (see the top of bench/tarn_bench.cpp).
set -eu
cd "$(dirname "$0")/.."
TARN_SETUP_BENCH=1 sh scripts/setup.sh
out=build/native

cmake --preset native -DTARN_BUILD_BENCH=ON >/dev/null
cmake --build --preset native -j 3 --target tarn-bench -- --no-print-directory -s
if [ ! -x $out/tarn-bench ]; then
    echo "bench: tarn-bench was not built; see 'cmake --preset native' for what is missing" >&2
    exit 1
fi

# The same digest source built for 32-bit x86, the plug-ins' own platform,
# against OpenSSL's i386 library, with as many pairs as tarn-bench.
repetitions=""
for a in "$@"; do
    case "$a" in --repetitions=*) repetitions="${a#--repetitions=}" ;; esac
done
g++ -m32 -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -I. \
    bench/md5_i386_bench.cpp digest/md5.cpp -lcrypto -o $out/tarn-bench-md5-i386
$out/tarn-bench-md5-i386 $out/bench-md5-i386.txt $repetitions

# Plots only from this run's figures.
rm -f $out/bench-threads-*.dat $out/bench-sizes-*.dat
$out/tarn-bench --merge=$out/bench-md5-i386.txt "$@"
if [ -f $out/bench-threads-extract_rgb.dat ]; then
    gnuplot -e "folder='$out'" bench/plots.gp
    echo "Plots: $(ls $out/bench-threads-*.png $out/bench-sizes-*.png | tr '\n' ' ')"
fi
