#include "bench/scaling.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/floors.h"

namespace tarnbench {
namespace {

constexpr int kSides[] = {256, 1024, 4096, 8192};
constexpr int kThreads[] = {1, 2, 4, 8};
constexpr Job kScaledJobs[] = {Job::kExtractRgb, Job::kCombinePlanes};
constexpr int kThreadsPlotSide = 4096;

struct Point {
    double ours = 0, floor = 0, peer = 0;  // bytes per second
    double oursVsFloor = 0;                // median of the repetitions' ratios
    int floorVariant = 0;                  // the one fastest in most repetitions
};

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
    std::map<std::pair<int, int>, Point> points[std::size(kScaledJobs)];  // by (side, threads)
    std::fprintf(stderr, "scaling:\n");
    for (int side : kSides) {
        Pictures pictures(side);
        for (std::size_t j = 0; j < std::size(kScaledJobs); ++j) {
            const Job job = kScaledJobs[j];
            const double bytes = static_cast<double>(pictures.movedBytes(job));
            for (int threads : kThreads) {
                // Paired as the table pairs: ours, every floor variant and
                // OpenCV in turn in each repetition, ours against the
                // fastest floor of the same repetition.
                std::vector<Batch> jobs = {RowsBatch(pictures, job, WorkerOf(workers, job), threads, run)};
                for (Batch& f : FloorBatches(pictures, job, threads, run)) jobs.push_back(std::move(f));
                jobs.push_back(MixChannelsBatch(pictures, job, threads));
                const std::size_t peer = jobs.size() - 1;
                cv::setNumThreads(threads);
                PairOptions o;
                o.repetitions = options.repetitions;
                const GroupTimes t = TimeGroup(jobs, o);
                cv::setNumThreads(1);
                std::vector<std::size_t> fastest;
                const std::vector<double> ratios = RatiosToFastest(t, 0, 1, peer, &fastest);
                std::vector<double> floorNs;
                int wins[kFloorVariants] = {};
                for (std::size_t r = 0; r < fastest.size(); ++r) {
                    floorNs.push_back(t.ns[fastest[r]][r]);
                    ++wins[fastest[r] - 1];
                }
                Point& p = points[j][{side, threads}];
                p.ours = bytes / Median(t.ns[0]) * 1e9;
                p.floor = bytes / Median(floorNs) * 1e9;
                p.peer = bytes / Median(t.ns[peer]) * 1e9;
                p.oursVsFloor = Median(ratios);
                p.floorVariant = static_cast<int>(std::max_element(std::begin(wins), std::end(wins)) - wins);
                std::fprintf(stderr, "  %-15s %5d^2 %d threads: ours %6.2f, floor %6.2f (%s), OpenCV %6.2f GB/s\n",
                             JobName(job), side, threads, p.ours / 1e9, p.floor / 1e9,
                             FloorVariantName(p.floorVariant), p.peer / 1e9);
            }
        }
    }

    std::FILE* all = OpenOrDie(options.folder + "/bench-scaling.tsv");
    std::fprintf(all, "job\tside\tthreads\tours_bytes_per_s\tfloor_bytes_per_s\topencv_bytes_per_s\tfloor_stores\t"
                      "ours_vs_floor\n");
    for (std::size_t j = 0; j < std::size(kScaledJobs); ++j) {
        const std::string name = JobName(kScaledJobs[j]);
        std::FILE* byThreads = OpenOrDie(options.folder + "/bench-threads-" + name + ".dat");
        std::FILE* bySize = OpenOrDie(options.folder + "/bench-sizes-" + name + ".dat");
        std::fprintf(byThreads, "# %s, %d x %d: threads, then GB/s of ours, the floor, OpenCV\n", name.c_str(),
                     kThreadsPlotSide, kThreadsPlotSide);
        std::fprintf(bySize, "# %s, one thread: side, then GB/s of ours, the floor, OpenCV\n", name.c_str());
        for (const auto& [at, p] : points[j]) {
            const auto [side, threads] = at;
            std::fprintf(all, "%s\t%d\t%d\t%.4g\t%.4g\t%.4g\t%s\t%.4f\n", name.c_str(), side, threads, p.ours, p.floor,
                         p.peer, FloorVariantName(p.floorVariant), p.oursVsFloor);
            if (side == kThreadsPlotSide)
                std::fprintf(byThreads, "%d %.3f %.3f %.3f\n", threads, p.ours / 1e9, p.floor / 1e9, p.peer / 1e9);
        }
        for (int side : kSides) {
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
