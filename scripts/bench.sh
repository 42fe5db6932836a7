#!/bin/sh
# Builds and runs the benchmarks (bench/README.md): the native build with
# tarn-bench, the 32-bit MD5 benchmark with g++ -m32, and the Windows
# build's tarn-bench.exe run under wine beside the shipped DLLs.  Prints one
# table of figures and goals, the Windows rows after the native ones and
# the DLLs' sizes against their limits, writes it to
# build/native/bench-ratios.json, and draws the scaling plots
# (build/native/bench-threads-*.png and bench-sizes-*.png) with gnuplot.
# Arguments go to tarn-bench, e.g. --repetitions=21, --only=md5,hmac or
# --no-scaling (see the top of bench/tarn_bench.cpp); --no-win32 leaves the
# Windows build out.
set -eu
cd "$(dirname "$0")/.."
TARN_SETUP_BENCH=1 sh scripts/setup.sh
out=build/native
win=build/win32

win32=1
repetitions=""
args=""
for a in "$@"; do
    case "$a" in
        --no-win32) win32="" ; continue ;;
        --repetitions=*) repetitions="${a#--repetitions=}" ;;
    esac
    args="$args $a"
done

cmake --preset native -DTARN_BUILD_BENCH=ON >/dev/null
cmake --build --preset native -j 3 --target tarn-bench -- --no-print-directory -s >/dev/null
if [ ! -x $out/tarn-bench ]; then
    echo "bench: tarn-bench was not built; see 'cmake --preset native' for what is missing" >&2
    exit 1
fi
sh bench/check_goals.sh $out/tarn-bench bench/README.md

# The same digest source built for 32-bit x86, the plug-ins' own platform,
# against OpenSSL's i386 library, with as many pairs as tarn-bench.
g++ -m32 -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -I. \
    bench/md5_i386_bench.cpp bench/table.cpp digest/md5.cpp -lcrypto -o $out/tarn-bench-md5-i386
$out/tarn-bench-md5-i386 $out/bench-rows-i386.tsv $repetitions
merge="--merge=$out/bench-rows-i386.tsv"

# The shipped DLLs as users run them: the Windows build's benchmark in one
# 32-bit process under wine, as the Windows tests run.
if [ -n "$win32" ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j 3 --target tarn-bench TarnChannels TarnMD5 TarnFilterBase \
        -- --no-print-directory -s >/dev/null
    rm -f $win/bench-rows.tsv
    # shellcheck disable=SC2086
    $win/wine-run.sh $win/tarn-bench.exe --rows=$win/bench-rows.tsv --ratios=$win/bench-ratios.json \
        --no-scaling $args >$win/bench-table.txt
    [ -f $win/bench-rows.tsv ] && merge="$merge --merge=$win/bench-rows.tsv"
fi

# Plots only from this run's figures.
rm -f $out/bench-threads-*.dat $out/bench-sizes-*.dat
# shellcheck disable=SC2086
$out/tarn-bench $merge $args
if [ -n "$win32" ]; then
    # The limits are those the Windows tests hold the DLLs to.
    for dll in TarnChannels TarnMD5; do
        limit=$(sed -n "s/.*\"$dll|\([0-9]*\)|.*/\1/p" tests/CMakeLists.txt)
        size=$(wc -c <$win/$dll.dll)
        if [ "$size" -le "$limit" ]; then met=yes; else met=NO; fi
        echo "$dll.dll: $size bytes, limit $limit: $met"
    done
fi
if [ -f $out/bench-threads-extract_rgb.dat ]; then
    gnuplot -e "folder='$out'" bench/plots.gp
    echo "Plots: $(ls $out/bench-threads-*.png $out/bench-sizes-*.png | tr '\n' ' ')"
fi
