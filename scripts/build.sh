#!/bin/sh
# Configures and builds one flavour: native, asan, tsan or win32.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-native}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -- --no-print-directory -s
