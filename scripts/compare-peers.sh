#!/bin/sh
# tarn-host's whole-file jobs against OpenCV, libvips and floors doing the
# same job on the same files, as whole processes, and the Windows build
# under wine against the native one and against a minimal Windows program.
# Each pair runs ours and the other back to back, which goes first
# alternating; a row's figure is the median over the pairs of ours / the
# other's wall time, with the lowest and highest pair ratio.  Peak memory is
# the maximum resident set `/usr/bin/time -v` reports.
#   sh scripts/compare-peers.sh [PAIRS] [--only=WORD,...]
# PAIRS defaults to 7.  --only (or TARN_PEERS_ONLY=WORD,...) runs the rows
# whose key holds one of the words (`--only=wine` the rows under wine,
# `--only=8000` those at 8000 x 8000); the keys are printed with the rows.
# Installs what it needs (TARN_SETUP_PEERS of scripts/setup.sh), builds the
# native release tarn-host, the peers of bench/peers/ (g++ and pkg-config)
# and, for the rows under wine, the win32 flavour's tarn-host.exe and the
# minimal Windows program (i686-w64-mingw32-g++-posix).  The pictures of a
# size are made when its first row runs and deleted after its last: at most
# about 6 GB beside TMPDIR at a time (the 16000 x 16000 rows).  A run that
# fails (a picture refused) is printed as refused, its goal missed.  Writes
# the rows to build/peers/compare-peers.tsv too.  Exits 1 when a goal is
# missed.
set -eu
cd "$(dirname "$0")/.."
pairs=7
only=${TARN_PEERS_ONLY:-}
for arg in "$@"; do
    case $arg in
        --only=*) only=${arg#--only=} ;;
        *[!0-9]* | '') echo "usage: compare-peers.sh [PAIRS] [--only=WORD,...]" >&2; exit 1 ;;
        *) pairs=$arg ;;
    esac
done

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
for peer in vips_extract vips_combine; do
    # shellcheck disable=SC2046
    g++ -O2 -o "$peers/$peer" "bench/peers/$peer.cpp" $(pkg-config --cflags --libs vips)
done
g++ -O2 -o "$peers/bytes_extract" bench/peers/bytes_extract.cpp
g++ -O2 -o "$peers/make_picture" bench/peers/make_picture.cpp -lz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$pairs" "$only" "$work" "$host" "$peers" "$(pwd)" <<'EOF'
import os, random, shutil, statistics, subprocess, sys, time

pairs, only, work, host, peers, repo = int(sys.argv[1]), sys.argv[2], *sys.argv[3:]
words = [w for w in only.split(",") if w]
win32 = f"{repo}/build/win32"
wine = ["sh", f"{win32}/wine-run.sh"]
hostexe = f"{win32}/tarn-host.exe"
floorexe = f"{peers}/win_open_read.exe"
channels = ("Red", "Green", "Blue")

def fresh(path):
    """An empty output folder, made before the clock starts."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path

def run(argv, out, stdout=None, cwd=None):
    """Wall seconds, peak resident MiB and exit status of one whole process,
    and the last line it wrote on standard error."""
    fresh(out)
    report = f"{work}/time.txt"
    argv = [a.replace("OUT", out) for a in argv]
    sink = open(stdout.replace("OUT", out), "wb") if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    try:
        done = subprocess.run(["/usr/bin/time", "-v", "-o", report] + argv, stdout=sink,
                              stderr=subprocess.PIPE, cwd=cwd, timeout=900)
        status, said = done.returncode, done.stderr.decode(errors="replace").strip().splitlines()
    except subprocess.TimeoutExpired:
        status, said = "timeout", ["no end in 900 s"]
    seconds = time.perf_counter() - start
    if stdout:
        sink.close()
    peak = next((int(line.split(":")[1]) for line in open(report) if "Maximum resident set size" in line), 0)
    return seconds, peak / 1024, status, (said[-1] if said else "")

def same_files(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0

def same_tail(a, b, n, step=1, take=1):
    """The last n bytes of two files, `take` bytes of every `step`."""
    with open(a, "rb") as f, open(b, "rb") as g:
        f.seek(-n, 2); g.seek(-n, 2)
        x, y = f.read(n), g.read(n)
    return all(x[k::step] == y[k::step] for k in range(take))

def planes_same(ours, peer, side):
    """Three PGM planes: the same bytes, or else the same pixels."""
    if all(same_files(f"{ours}/{c}Channel.pgm", f"{peer}/{c}Channel.pgm") for c in channels):
        return "same bytes"
    if all(same_tail(f"{ours}/{c}Channel.pgm", f"{peer}/{c}Channel.pgm", side * side) for c in channels):
        return "same pixels (headers differ)"
    return "DIFFERENT PIXELS"

def bmp_same(side, opaque=False):
    """The combined BMPs: the same bytes, or else the same colours (the
    peer's byte 3 opaque where ours is the zero of a new picture)."""
    def check(ours, peer):
        if same_files(f"{ours}/c.bmp", f"{peer}/c.bmp"):
            return "same bytes"
        if opaque and same_tail(f"{ours}/c.bmp", f"{peer}/c.bmp", side * side * 4, step=4, take=3):
            return "same colours (byte 3: the peer's opaque)"
        return "DIFFERENT PIXELS"
    return check

def png_same(ours, peer):
    """Two PNGs, decoded by OpenCV into planes: the same pixels; and their sizes."""
    for d in (ours, peer):
        subprocess.run([f"{peers}/opencv_extract", f"{d}/c.png", fresh(f"{d}/planes")], check=True)
    same = all(same_files(f"{ours}/planes/{c}Channel.pgm", f"{peer}/planes/{c}Channel.pgm") for c in channels)
    sizes = f"files {os.path.getsize(f'{ours}/c.png') / 2**20:.1f} MiB ours, {os.path.getsize(f'{peer}/c.png') / 2**20:.1f} peer"
    return ("same pixels" if same else "DIFFERENT PIXELS") + "; " + sizes

def text_same(ours, peer):
    return "same bytes" if same_files(f"{ours}/list.txt", f"{peer}/list.txt") else "DIFFERENT OUTPUT"

built_win32 = False
def need_win32():
    """The win32 flavour's tarn-host.exe and the minimal Windows program."""
    global built_win32
    if not built_win32:
        subprocess.run(["cmake", "--preset", "win32"], check=True, stdout=subprocess.DEVNULL, cwd=repo)
        subprocess.run(["cmake", "--build", "--preset", "win32", "--target", "tarn-host", "--",
                        "--no-print-directory", "-s"], check=True, cwd=repo)
        subprocess.run(["i686-w64-mingw32-g++-posix", "-O2", "-static", "-o", floorexe,
                        f"{repo}/bench/peers/win_open_read.cpp"], check=True)
        built_win32 = True

# The inputs of each size, made when a row first needs them.
def make_8000(d):
    subprocess.run([host, "sample", "--size", "8000x8000", f"{d}/p.bmp"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([host, "sample", "--size", "8000x8000", f"{d}/p.png"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([host, "extract", f"{d}/p.bmp", "--flags", "7", "--out", f"{d}/planes"], check=True,
                   stdout=subprocess.DEVNULL)

def make_16000(d):
    # Larger than the sample draws; the planes by the floor, which any
    # size fits.
    subprocess.run([f"{peers}/make_picture", "16000", "16000", f"{d}/p.bmp"], check=True)
    subprocess.run([f"{peers}/bytes_extract", f"{d}/p.bmp", fresh(f"{d}/planes")], check=True)

def make_20000(d):
    subprocess.run([f"{peers}/make_picture", "20000", "20000", f"{d}/p.png"], check=True)

def make_files(d):
    # 2,000 small files of 0 to 4 KiB and their md5sum list, names relative.
    rng = random.Random(25)
    os.makedirs(f"{d}/files")
    for i in range(2000):
        with open(f"{d}/files/f{i:04}.txt", "wb") as f:
            f.write(rng.randbytes(rng.randrange(4097)))
    with open(f"{d}/list.md5", "wb") as f:
        subprocess.run(["md5sum"] + [f"f{i:04}.txt" for i in range(2000)], check=True, stdout=f, cwd=f"{d}/files")

inputs = {"8000": make_8000, "16000": make_16000, "20000": make_20000, "files": make_files}

def extract(who, size, source="p.bmp"):
    d = f"{work}/{size}/{source}"
    return {"ours": [host, "extract", d, "--flags", "7", "--out", "OUT"],
            "wine": wine + [hostexe, "extract", d, "--flags", "7", "--out", "OUT"],
            "opencv": [f"{peers}/opencv_extract", d, "OUT"],
            "libvips": [f"{peers}/vips_extract", d, "OUT"],
            "bytes": [f"{peers}/bytes_extract", d, "OUT"]}[who]

def combine(who, size, out="c.bmp"):
    p = [f"{work}/{size}/planes/{c}Channel.pgm" for c in channels]
    tarn = ["combine", "--red", p[0], "--green", p[1], "--blue", p[2], "--out", f"OUT/{out}"]
    return {"ours": [host] + tarn, "wine": wine + [hostexe] + tarn,
            "opencv": [f"{peers}/opencv_combine"] + p + [f"OUT/{out}", "6"],
            "libvips": [f"{peers}/vips_combine"] + p + [f"OUT/{out}", "6"]}[who]

def check_list(who):
    d = f"{work}/files"
    return {"wine": wine + [hostexe, "md5", "--check", f"{d}/list.md5"],
            "floor": wine + [floorexe, "--list", f"{d}/list.md5"]}[who]

# key, what, input size, ours, the other, time goal, memory goal (ours / the
# other's peak; None: no goal), how the outputs compare, standard output
# (a file, or None: /dev/null), whether it runs under wine.
rows = [
    ("extract_bmp_8000_vs_opencv", "extract --flags 7, 8000^2 BMP to 3 PGM, vs OpenCV", "8000",
     extract("ours", 8000), extract("opencv", 8000), 0.80, 1.05, lambda o, p: planes_same(o, p, 8000), None, False),
    ("extract_bmp_8000_vs_libvips", "the same vs libvips", "8000",
     extract("ours", 8000), extract("libvips", 8000), 0.50, 0.60, lambda o, p: planes_same(o, p, 8000), None, False),
    ("extract_bmp_8000_vs_bytes", "the same vs the program that only moves the bytes", "8000",
     extract("ours", 8000), extract("bytes", 8000), 1.60, None, lambda o, p: planes_same(o, p, 8000), None, False),
    ("combine_bmp_8000_vs_opencv", "combine, 3 8000^2 PGM to 32-bit BMP, vs OpenCV", "8000",
     combine("ours", 8000), combine("opencv", 8000), 0.80, None, bmp_same(8000, opaque=True), None, False),
    ("combine_bmp_8000_vs_libvips", "the same vs libvips writing the same bytes", "8000",
     combine("ours", 8000), combine("libvips", 8000), 0.50, None, bmp_same(8000), None, False),
    ("combine_png_8000_vs_opencv", "combine, 3 8000^2 PGM to RGB PNG, zlib level 6, vs OpenCV", "8000",
     combine("ours", 8000, "c.png"), combine("opencv", 8000, "c.png"), 0.60, None, png_same, None, False),
    ("combine_png_8000_vs_libvips", "the same vs libvips", "8000",
     combine("ours", 8000, "c.png"), combine("libvips", 8000, "c.png"), 0.60, None, png_same, None, False),
    ("extract_png_8000_vs_opencv", "extract --flags 7, 8000^2 PNG with alpha to 3 PGM, vs OpenCV", "8000",
     extract("ours", 8000, "p.png"), extract("opencv", 8000, "p.png"), 1.00, None,
     lambda o, p: planes_same(o, p, 8000), None, False),
    ("extract_bmp_16000_vs_libvips", "extract --flags 7, 16000^2 BMP to 3 PGM, vs libvips", "16000",
     extract("ours", 16000), extract("libvips", 16000), 0.50, 0.60, lambda o, p: planes_same(o, p, 16000), None, False),
    ("extract_bmp_16000_vs_bytes", "the same vs the program that only moves the bytes", "16000",
     extract("ours", 16000), extract("bytes", 16000), 1.60, None, lambda o, p: planes_same(o, p, 16000), None, False),
    ("combine_bmp_16000_vs_libvips", "combine, 3 16000^2 PGM to 32-bit BMP, vs libvips writing the same bytes", "16000",
     combine("ours", 16000), combine("libvips", 16000), 0.50, None, bmp_same(16000), None, False),
    ("wine_extract_bmp_16000_vs_native", "extract --flags 7, 16000^2 BMP, tarn-host.exe under wine vs native", "16000",
     extract("wine", 16000), extract("ours", 16000), 1.50, None, lambda o, p: planes_same(o, p, 16000), None, True),
    ("wine_combine_bmp_16000_vs_native", "combine to 32-bit BMP, 16000^2, under wine vs native", "16000",
     combine("wine", 16000), combine("ours", 16000), 1.50, None, bmp_same(16000), None, True),
    ("extract_png_20000_memory", "extract --flags 7, 20000^2 PNG with alpha: peak memory (goal <= 64 MiB)", "20000",
     extract("ours", 20000, "p.png"), None, None, 64, None, None, False),
    ("wine_md5_check_file_vs_floor", "md5 --check of 2,000 small files under wine, output to a file, "
     "vs the minimal Windows program", "files",
     check_list("wine"), check_list("floor"), 1.50, None, text_same, "OUT/list.txt", True),
    ("wine_md5_check_devnull_vs_floor", "the same, output to /dev/null", "files",
     check_list("wine"), check_list("floor"), 1.50, None, None, None, True),
]

def median_of(values):
    return statistics.median(values) if values else float("nan")

missed, table = 0, []
made = set()
selected = [r for r in rows if not words or any(w in r[0] for w in words)]
for index, (key, name, size, ours, peer, time_goal, memory_goal, compare, stdout, under_wine) in enumerate(selected):
    if under_wine:
        need_win32()
    if size not in made:
        inputs[size](fresh(f"{work}/{size}"))
        made.add(size)
    cwd = f"{work}/files/files" if size == "files" else None
    print(f"{key}: {name}", flush=True)
    # Once each to warm the caches, and to see what both wrote.
    first = run(ours, f"{work}/ours", stdout, cwd)
    other = run(peer, f"{work}/peer", stdout, cwd) if peer else None
    verdict, figures = "", {}
    if first[2] != 0:
        verdict = f"REFUSED (status {first[2]}: {first[3]})"
    elif other and other[2] != 0:
        verdict = f"PEER FAILED (status {other[2]}: {other[3]})"
    if verdict:
        print(f"  {verdict}; GOAL MISSED", flush=True)
        missed += 1
        table.append((key, "", "", "", "", "", "", "", verdict, "missed"))
    elif peer is None:
        # An absolute goal: ours alone, a few times.
        peaks = [first[1]] + [run(ours, f"{work}/ours", stdout, cwd)[1] for _ in range(min(pairs, 3) - 1)]
        m = median_of(peaks)
        ok = m <= memory_goal
        missed += not ok
        print(f"  memory {m:.0f} MiB (runs {min(peaks):.0f} to {max(peaks):.0f}; goal <= {memory_goal} MiB)"
              f"   ours {first[0]:.3f} s; {'goal met' if ok else 'GOAL MISSED'}", flush=True)
        table.append((key, "", "", "", f"{m:.0f}", "", f"<={memory_goal}MiB", "", "", "met" if ok else "missed"))
    else:
        same = compare(f"{work}/ours", f"{work}/peer") if compare else "not compared"
        ratios, memory, walls, failed = [], [], [], ""
        for i in range(pairs):
            order = [("ours", ours), ("peer", peer)] if i % 2 == 0 else [("peer", peer), ("ours", ours)]
            got = {who: run(argv, f"{work}/{who}", stdout, cwd) for who, argv in order}
            if got["ours"][2] != 0 or got["peer"][2] != 0:
                failed = f"a run failed in pair {i + 1}: {got['ours'][3] or got['peer'][3]}"
                break
            mine, theirs = got["ours"], got["peer"]
            ratios.append(mine[0] / theirs[0])
            memory.append(mine[1] / theirs[1])
            walls.append((mine[0], theirs[0], mine[1], theirs[1]))
        r, m = median_of(ratios), median_of(memory)
        ok = (not failed and r <= time_goal and (memory_goal is None or m <= memory_goal)
              and not same.startswith("DIFFERENT"))
        missed += not ok
        print(f"  time   {r:.2f} x (pairs {min(ratios, default=0):.2f} to {max(ratios, default=0):.2f}; "
              f"goal <= {time_goal:.2f})   ours {median_of([w[0] for w in walls]):.3f} s, "
              f"other {median_of([w[1] for w in walls]):.3f} s")
        if not under_wine:
            print(f"  memory {m:.2f} x (pairs {min(memory, default=0):.2f} to {max(memory, default=0):.2f}; "
                  f"ours {median_of([w[2] for w in walls]):.0f} MiB, other {median_of([w[3] for w in walls]):.0f} MiB"
                  + (f"; goal <= {memory_goal:.2f})" if memory_goal else ")"))
        print(f"  {same}; {failed + '; ' if failed else ''}{'goal met' if ok else 'GOAL MISSED'}", flush=True)
        table.append((key, f"{r:.3f}", f"{min(ratios, default=0):.3f}", f"{max(ratios, default=0):.3f}",
                      f"{median_of([w[2] for w in walls]):.0f}", f"{median_of([w[3] for w in walls]):.0f}",
                      f"<={time_goal:.2f}" + (f",mem<={memory_goal:.2f}" if memory_goal else ""),
                      f"{m:.3f}", same + (f"; {failed}" if failed else ""), "met" if ok else "missed"))
    for d in ("ours", "peer"):
        shutil.rmtree(f"{work}/{d}", ignore_errors=True)
    # The inputs of a size go once no later row needs them.
    if all(later[2] != size for later in selected[index + 1:]):
        shutil.rmtree(f"{work}/{size}", ignore_errors=True)
        made.discard(size)

if built_win32:
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=f"{win32}/wineprefix"))
with open(f"{peers}/compare-peers.tsv", "w") as f:
    f.write("key\tratio\tratio_low\tratio_high\tours_mib\tother_mib\tgoal\tmemory_ratio\toutputs\tgoal_is\n")
    for row in table:
        f.write("\t".join(row) + "\n")
sys.exit(1 if missed else 0)
EOF
