// How ours, the floor and OpenCV scale: extraction to planes and
// combination of planes over pictures of 256, 1024, 4096 and 8192 pixels a
// side (from the caches to memory) on 1, 2, 4 and 8 threads, as bytes moved
// per second.  Writes the figures where scripts/bench.sh draws them from:
//
//   bench-scaling.tsv          every job, size and thread count
//   bench-threads-JOB.dat      4096 x 4096, by threads: threads ours floor peer (GB/s)
//   bench-sizes-JOB.dat        one thread, by size:     side ours floor peer (GB/s)
#pragma once

#include <string>

#include "bench/picture_jobs.h"

namespace tarnbench {

struct ScalingOptions {
    std::string folder;    // where the files go
    int repetitions = 15;  // pairs per size and thread count, as the table's rows
};

void RunScaling(const Workers& workers, const RunWorker& run, const ScalingOptions& options);

}  // namespace tarnbench
