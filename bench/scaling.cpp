/*
 * Times two jobs at each picture size and thread count, turns the median times into bytes per
 * second and writes them as one full table and two plot files per job. The measuring finishes
 * before a file is opened, with the results held in one map per job, keyed by side and thread
 * count. Each point takes two measurements, one against the floor variants and one against OpenCV;
 * the figures for ours come from the first.
 */
#include "bench/scaling.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <iterator>
#include <string>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/floors.h"
#include "bench/table.h"

namespace tarnbench {
namespace {

// The plot files rely on these lists: kThreadsPlotSide must be among the sides and 1 among the
// thread counts. Otherwise the first plot would have no points and the second only zeros.
constexpr int kSides[] = {256, 1024, 4096, 8192};
constexpr int kThreads[] = {1, 2, 4, 8};
constexpr Job kScaledJobs[] = {Job::kExtractRgb, Job::kCombinePlanes};
constexpr int kThreadsPlotSide = 4096;

// Ours and floor are rates from separate medians, so their quotient need not equal oursVsFloor,
// which is taken from the ratios within the repetitions.
struct Point {
    double ours = 0, floor = 0, peer = 0;  // bytes per second
    double oursVsFloor = 0;                // median of the repetitions' ratios
    std::string floorStores;               // the floor variant fastest in most repetitions
    bool noisy = false;                    // ours against the floor never settled
};

// Ends the program with status 2 on failure, so callers use the result untested.
std::FILE* OpenOrDie(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "tarn-bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
    return f;
}

}  // namespace

void RunScaling(const Workers& workers, const RunWorker& run, const ScalingOptions& options) {
    // The map sorts by side and then by threads, which sets the order of the lines written below.
    std::map<std::pair<int, int>, Point> points[std::size(kScaledJobs)];  // by (side, threads)
    std::fprintf(stderr, "scaling:\n");
    for (int side : kSides) {
        // Lives for one size only, so its buffers are freed before the next, larger set is made.
        // At 8192 a side, one picture alone takes 32832 * 8192 bytes, about 257 MiB.
        Pictures pictures(side);
        for (std::size_t j = 0; j < std::size(kScaledJobs); ++j) {
            const Job job = kScaledJobs[j];
            const double bytes = static_cast<double>(pictures.movedBytes(job));
            for (int threads : kThreads) {
                // Paired as the table pairs its rows: ours against every
                // floor variant, the fastest of each repetition, and
                // beside it ours against OpenCV.
                const Batch ours = RowsBatch(pictures, job, WorkerOf(workers, job), threads, run);
                Row againstFloor, againstPeer;
                againstFloor.key = againstPeer.key = std::string(JobName(job)) + " " + std::to_string(side) + "^2, " +
                                                     std::to_string(threads) + " threads";
                againstFloor.reference = "its floor";
                againstPeer.reference = "cv::mixChannels";
                Measure(againstFloor, AgainstFloors(pictures, job, ours, threads, run), options.repetitions);
                // OpenCV's thread count is global. It is raised just for this pairing and put back
                // to 1, so the next floor measurement does not run with it raised.
                cv::setNumThreads(threads);
                // The empty list of names is enough because Measure looks up a winner's name only
                // when there are several references.
                Measure(againstPeer, {ours, {MixChannelsBatch(pictures, job, threads)}, {}}, options.repetitions);
                cv::setNumThreads(1);
                Point& p = points[j][{side, threads}];
                // Times are in nanoseconds, hence the 1e9. RGB extraction at 4096 a side moves 7 *
                // 16777216 = 117440512 bytes; in 10 ms that is about 11.74 GB/s. The three sides
                // share one byte count, so their rates compare directly.
                p.ours = bytes / againstFloor.oursMedian * 1e9;
                p.floor = bytes / againstFloor.referenceMedian * 1e9;
                p.peer = bytes / againstPeer.referenceMedian * 1e9;
                p.oursVsFloor = againstFloor.ratio.median;
                p.floorStores = againstFloor.referenceWon;
                p.noisy = !againstFloor.settled();
                std::fprintf(stderr, "  %-15s %5d^2 %d threads: ours %6.2f, floor %6.2f (%s), OpenCV %6.2f GB/s\n",
                             JobName(job), side, threads, p.ours / 1e9, p.floor / 1e9,
                             p.floorStores.c_str(), p.peer / 1e9);
            }
        }
    }

    // An unwritable folder shows only here, after the measuring is done.
    std::FILE* all = OpenOrDie(options.folder + "/bench-scaling.tsv");
    std::fprintf(all, "job\tside\tthreads\tours_bytes_per_s\tfloor_bytes_per_s\topencv_bytes_per_s\tfloor_stores\t"
                      "ours_vs_floor\tnoisy\n");
    for (std::size_t j = 0; j < std::size(kScaledJobs); ++j) {
        const std::string name = JobName(kScaledJobs[j]);
        std::FILE* byThreads = OpenOrDie(options.folder + "/bench-threads-" + name + ".dat");
        std::FILE* bySize = OpenOrDie(options.folder + "/bench-sizes-" + name + ".dat");
        std::fprintf(byThreads, "# %s, %d x %d: threads, then GB/s of ours, the floor, OpenCV\n", name.c_str(),
                     kThreadsPlotSide, kThreadsPlotSide);
        std::fprintf(bySize, "# %s, one thread: side, then GB/s of ours, the floor, OpenCV\n", name.c_str());
        for (const auto& [at, p] : points[j]) {
            const auto [side, threads] = at;
            std::fprintf(all, "%s\t%d\t%d\t%.4g\t%.4g\t%.4g\t%s\t%.4f\t%s\n", name.c_str(), side, threads, p.ours,
                         p.floor, p.peer, p.floorStores.c_str(), p.oursVsFloor, p.noisy ? "yes" : "no");
            if (side == kThreadsPlotSide)
                std::fprintf(byThreads, "%d %.3f %.3f %.3f\n", threads, p.ours / 1e9, p.floor / 1e9, p.peer / 1e9);
        }
        for (int side : kSides) {
            // Indexing the map would insert a point of zeros if the pair had not been measured.
            const Point& p = points[j][{side, 1}];
            std::fprintf(bySize, "%d %.3f %.3f %.3f\n", side, p.ours / 1e9, p.floor / 1e9, p.peer / 1e9);
        }
        std::fclose(byThreads);
        std::fclose(bySize);
    }
    std::fclose(all);
    std::printf("Scaling figures written to %s/bench-scaling.tsv\n", options.folder.c_str());
}

}  // namespace tarnbench
