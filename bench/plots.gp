# The scaling plots from the figures tarn-bench writes (bench/scaling.h):
#   gnuplot -e "folder='build/native'" bench/plots.gp
# For each scaled job, bench-threads-JOB.png (4096 x 4096, by threads) and
# bench-sizes-JOB.png (one thread, by picture size) in the same folder.
if (!exists("folder")) folder = "build/native"

set terminal pngcairo size 560,360 font "sans,9"
set style data linespoints
set key opaque box samplen 3
set grid
set logscale x 2
set yrange [0:*]
set offsets 0, 0, graph 0.25, 0
set ylabel "GB/s (bytes the job must move)"

jobs = "extract_rgb combine_planes"
do for [i = 1:words(jobs)] {
    job = word(jobs, i)
    what = (job eq "extract_rgb") ? "Extraction into three planes" : "Combination of three planes"

    set output folder . "/bench-threads-" . job . ".png"
    set title what . ", 4096 x 4096, by threads"
    set xlabel "threads"
    set key top left
    set xrange [0.8:10]
    set xtics ("1" 1, "2" 2, "4" 4, "8" 8)
    file = folder . "/bench-threads-" . job . ".dat"
    plot file using 1:2 title "ours" lw 2 pt 7, \
         file using 1:3 title "floor" lw 2 pt 5 dt 2, \
         file using 1:4 title "OpenCV mixChannels" lw 2 pt 9

    set output folder . "/bench-sizes-" . job . ".png"
    set title what . ", one thread, by picture size"
    set xlabel "picture side (pixels)"
    set key top right
    set xrange [200:10500]
    set xtics ("256" 256, "1024" 1024, "4096" 4096, "8192" 8192)
    file = folder . "/bench-sizes-" . job . ".dat"
    plot file using 1:2 title "ours" lw 2 pt 7, \
         file using 1:3 title "floor" lw 2 pt 5 dt 2, \
         file using 1:4 title "OpenCV mixChannels" lw 2 pt 9
}
