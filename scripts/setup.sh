#!/bin/sh
# Installs what building and testing need on Debian 12, from a bare system
# (apt-get and nothing else) on.  Quiet and quick when nothing is missing.
# Usage: setup.sh [native]
set -eu

# "native": only what the demo builds (tarn-host and the plug-ins,
# natively, without tests); otherwise everything the tests, the Windows
# build and the fuzzers need too.
native="cmake make g++ zlib1g-dev"
if [ "${1:-}" = native ]; then
    packages="$native"
else
    packages="$native libgtest-dev googletest libssl-dev libpng-dev g++-mingw-w64-i686-posix libz-mingw-w64-dev \
wine wine32:i386 libopencv-core-dev clang libclang-rt-14-dev ca-certificates"
fi
# Running the benchmarks (scripts/bench.sh) only: g++ -m32 and OpenSSL for
# i386 for the 32-bit MD5 row, gnuplot for the scaling plots.
[ "${TARN_SETUP_BENCH:-}" ] && packages="$packages gcc-multilib g++-multilib libssl-dev:i386 gnuplot-nox"
# Comparing tarn-host with its peers (scripts/compare-peers.sh) only:
# OpenCV's and libvips' codecs, GNU time for peak memory, and python3,
# which times the pairs.
[ "${TARN_SETUP_PEERS:-}" ] && packages="$packages libopencv-imgcodecs-dev libvips-dev pkg-config time python3"
[ "${TARN_SETUP_EXTRA:-}" ] && packages="$packages $TARN_SETUP_EXTRA"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "setup: missing packages:$missing; run this script as root to install them" >&2
    exit 1
fi

echo "setup: installing$missing" >&2
# wine's 32-bit half comes from the i386 architecture.
case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
    *" i386 "*) ;;
    *) $as_root dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -qq
# i386 libraries must match their amd64 twins exactly; apt upgrades the
# amd64 side where the fresh lists ask for it.
$as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
