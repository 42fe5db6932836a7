#!/bin/sh
# Builds and runs the benchmarks (bench/README.md): the native build with
# tarn-bench, and the 32-bit MD5 benchmark with g++ -m32.  Prints the table
# of ratios and goals and writes it to build/native/bench-ratios.json.
# Arguments go to tarn-bench, e.g. --benchmark_repetitions=15 or
# --benchmark_filter=md5.  Run it on an otherwise idle machine.
set -eu
cd "$(dirname "$0")/.."
TARN_SETUP_BENCH=1 sh scripts/setup.sh

cmake --preset native -DTARN_BUILD_BENCH=ON >/dev/null
cmake --build --preset native --target tarn-bench -- --no-print-directory -s
if [ ! -x build/native/tarn-bench ]; then
    echo "bench: tarn-bench was not built; see 'cmake --preset native' for what is missing" >&2
    exit 1
fi

# The same digest source built for 32-bit x86, the plug-ins' own platform,
# against OpenSSL's i386 library.
g++ -m32 -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -I. \
    bench/md5_i386_bench.cpp digest/md5.cpp -lcrypto -o build/native/tarn-bench-md5-i386
build/native/tarn-bench-md5-i386 build/native/bench-md5-i386.txt

exec build/native/tarn-bench --merge=build/native/bench-md5-i386.txt "$@"
