#!/bin/sh
# The main job: sets up what is missing, builds the plug-ins, and runs them
# in tarn-host on bundled inputs.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh native
out=${1:-demo-output}
mkdir -p "$out"
host=build/native/tarn-host
echo "== the classes the plug-ins register"
"$host" describe
echo "== MD5 and HMAC-MD5 of docs/sample.txt"
"$host" md5 docs/sample.txt
printf 'key' > "$out/key.txt"
"$host" hmac-md5 --key-file "$out/key.txt" docs/sample.txt
