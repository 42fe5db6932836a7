#!/bin/sh
# tarn-host's whole-file jobs against OpenCV and libvips doing the same job
# on the same files, as whole processes: an 8000 x 8000 32-bit BMP split
# into three PGM planes, the three planes put together as a 32-bit BMP, and
# an 8000 x 8000 PNG with alpha split into PGM planes.  Each pair runs ours
# and the peer back to back, which goes first alternating; a job's figure is
# the median over the pairs of ours / the peer's wall time, with the range.
# Peak memory is the maximum resident set `/usr/bin/time -v` reports.
#   sh scripts/compare-peers.sh [PAIRS]     (default 7)
# Installs what it needs (TARN_SETUP_PEERS of scripts/setup.sh), builds the
# native release tarn-host and the peers of bench/peers/ (g++ and
# pkg-config), and needs about 2 GB of disk beside TMPDIR.  Exits 1 when a
# goal is missed.
set -eu
cd "$(dirname "$0")/.."
pairs=${1:-7}

TARN_SETUP_PEERS=1 sh scripts/setup.sh
sh scripts/build.sh native
host=$(pwd)/build/native/tarn-host

peers=$(pwd)/build/peers
mkdir -p "$peers"
# Debian's OpenCV headers and libraries come without a pkg-config file
# unless the whole of libopencv-dev is installed.
opencv=$(pkg-config --cflags --libs opencv4 2>/dev/null || echo "-I/usr/include/opencv4 -lopencv_imgcodecs -lopencv_core")
for peer in opencv_extract opencv_combine; do
    # shellcheck disable=SC2086
    g++ -O2 -o "$peers/$peer" "bench/peers/$peer.cpp" $opencv
done
# shellcheck disable=SC2046
g++ -O2 -o "$peers/vips_extract" bench/peers/vips_extract.cpp $(pkg-config --cflags --libs vips)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host" sample --size 8000x8000 "$work/big.bmp" >/dev/null
"$host" sample --size 8000x8000 "$work/big.png" >/dev/null
"$host" extract "$work/big.bmp" --flags 7 --out "$work/planes" >/dev/null

python3 - "$pairs" "$work" "$host" "$peers" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

pairs, work, host, peers = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
bmp, png, planes = f"{work}/big.bmp", f"{work}/big.png", f"{work}/planes"
rgb = [f"{planes}/{c}Channel.pgm" for c in ("Red", "Green", "Blue")]

def fresh(path):
    """An empty output folder, made before the clock starts."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path

def run(argv, out):
    """Wall seconds and peak resident MiB of one whole process."""
    fresh(out)
    report = f"{work}/time.txt"
    argv = [a.replace("OUT", out) for a in argv]
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-v", "-o", report] + argv, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    peak = next(int(line.split(":")[1]) for line in open(report) if "Maximum resident set size" in line)
    return seconds, peak / 1024

def same_pixels(a, b, width=8000, height=8000, step=1, take=1):
    """The last width*height*step bytes of two files, `take` bytes of every `step`."""
    n = width * height * step
    with open(a, "rb") as f, open(b, "rb") as g:
        f.seek(-n, 2); g.seek(-n, 2)
        x, y = f.read(n), g.read(n)
    return all(x[k::step] == y[k::step] for k in range(take))

# name, ours, peer, time goal, memory goal (None: not a goal)
jobs = [
    ("extract --flags 7, BMP to 3 PGM, vs OpenCV", [host, "extract", bmp, "--flags", "7", "--out", "OUT"],
     [f"{peers}/opencv_extract", bmp, "OUT"], 0.80, 1.05),
    ("extract --flags 7, BMP to 3 PGM, vs libvips", [host, "extract", bmp, "--flags", "7", "--out", "OUT"],
     [f"{peers}/vips_extract", bmp, "OUT"], 1.00, None),
    ("combine, 3 PGM to 32-bit BMP, vs OpenCV",
     [host, "combine", "--red", rgb[0], "--green", rgb[1], "--blue", rgb[2], "--out", "OUT/c.bmp"],
     [f"{peers}/opencv_combine", rgb[0], rgb[1], rgb[2], "OUT/c.bmp"], 0.80, None),
    ("extract --flags 7, PNG with alpha to 3 PGM, vs OpenCV", [host, "extract", png, "--flags", "7", "--out", "OUT"],
     [f"{peers}/opencv_extract", png, "OUT"], 1.00, None),
]

missed = 0
for name, ours, peer, time_goal, memory_goal in jobs:
    # Once each to warm the caches, and to see that both wrote the same.
    run(ours, f"{work}/ours")
    run(peer, f"{work}/peer")
    if "combine" in name:
        same = same_pixels(f"{work}/ours/c.bmp", f"{work}/peer/c.bmp", step=4, take=3)
    else:
        same = all(same_pixels(f"{work}/ours/{c}Channel.pgm", f"{work}/peer/{c}Channel.pgm")
                   for c in ("Red", "Green", "Blue"))
    ratios, memory, walls = [], [], []
    for i in range(pairs):
        first, second = (ours, peer) if i % 2 == 0 else (peer, ours)
        a = run(first, f"{work}/{'ours' if first is ours else 'peer'}")
        b = run(second, f"{work}/{'ours' if second is ours else 'peer'}")
        mine, theirs = (a, b) if first is ours else (b, a)
        ratios.append(mine[0] / theirs[0])
        memory.append(mine[1] / theirs[1])
        walls.append((mine[0], theirs[0], mine[1], theirs[1]))
    r, m = statistics.median(ratios), statistics.median(memory)
    ok = r <= time_goal and (memory_goal is None or m <= memory_goal) and same
    missed += not ok
    print(f"{name}:")
    print(f"  time   {r:.2f} x (pairs {min(ratios):.2f} to {max(ratios):.2f}; goal <= {time_goal:.2f})"
          f"   ours {statistics.median(w[0] for w in walls):.3f} s, peer {statistics.median(w[1] for w in walls):.3f} s")
    print(f"  memory {m:.2f} x (ours {statistics.median(w[2] for w in walls):.0f} MiB, peer "
          f"{statistics.median(w[3] for w in walls):.0f} MiB"
          + (f"; goal <= {memory_goal:.2f})" if memory_goal else ")"))
    print(f"  {'same pixels' if same else 'DIFFERENT PIXELS'}; {'goal met' if ok else 'GOAL MISSED'}")
sys.exit(1 if missed else 0)
EOF
