// The picture jobs the benchmark times: the mixer's six kinds of row work,
// each over square pictures of one size held in buffers of the benchmark's
// own, with three sides to time:
//
//   - ours: the plug-in's worker, run by the filter superclass's row runner
//     on a work block filled as the methods fill theirs;
//   - the floor (floors.h): the same bytes moved and nothing else, run the
//     same way;
//   - peers from OpenCV doing the same job on the same buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/table.h"
#include "binding/plugin_abi.h"

namespace tarnbench {

enum class Job {
    kExtractRgb,       // flags 7: source into the red, green and blue planes
    kExtractGrey,      // flags 112: source into three grey pictures
    kExtractAlpha,     // flags 15: the three planes and the alpha plane from a 32-bit mask
    kCombinePlanes,    // three planes into a picture
    kCombineAlpha,     // four planes into a picture and its mask
    kCombinePictures,  // three grey pictures into a picture
};
inline constexpr Job kJobs[] = {Job::kExtractRgb,    Job::kExtractGrey,  Job::kExtractAlpha,
                                Job::kCombinePlanes, Job::kCombineAlpha, Job::kCombinePictures};

const char* JobName(Job job);  // "extract_rgb" and so on

// Bytes the job must read and write, per pixel: every source byte read,
// every result byte written, and read first where byte 3 stays.
int MovedBytesPerPixel(Job job);

// The plug-in's workers, as noted from its methods.
struct Workers {
    tarn::RowWorker extractToChannels = nullptr;
    tarn::RowWorker extractToPictures = nullptr;
    tarn::RowWorker combineChannels = nullptr;
    tarn::RowWorker combineChannelsAlpha = nullptr;
    tarn::RowWorker combinePictures = nullptr;
};

// How a job's rows are run: the superclass's runner with the host's runner
// set to this many threads.
using RunWorker = std::function<void(tarn::WorkBlock* block, tarn::RowWorker worker, int threads)>;

struct Buffer;

// Every buffer of the jobs for pictures of side x side pixels, rows padded
// by 64 bytes as hosts pad them.  Each buffer is an allocation of its own,
// made and written on first use, so that every page is mapped before any
// timing.
class Pictures {
public:
    explicit Pictures(int side);
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    int side() const { return side_; }
    std::ptrdiff_t stride() const { return stride_; }
    std::size_t pictureBytes() const;
    std::size_t planeBytes() const;
    std::size_t movedBytes(Job job) const;

    std::uint8_t* source();
    std::uint8_t* sourceMask();  // 32-bit mask, level in byte 1
    std::uint8_t* plane(int i);  // red, green, blue, alpha
    std::uint8_t* grey(int i);   // grey pictures: red, green, blue
    std::uint8_t* dest();
    std::uint8_t* destMask();

    // The work block the job's method fills, over these buffers.
    tarn::WorkBlock Block(Job job);

private:
    struct PlaneRef;
    std::uint8_t* Get(int slot, std::size_t bytes, std::uint32_t seed);
    tarn::REALobject PlaneObject(int i);

    int side_;
    std::ptrdiff_t stride_;
    std::unique_ptr<Buffer[]> buffers_;
    std::unique_ptr<PlaneRef[]> planes_;
};

tarn::RowWorker WorkerOf(const Workers& workers, Job job);
tarn::RowWorker FloorOf(Job job, int variant);

// A worker or floor run over the whole block on this many threads.
Batch RowsBatch(Pictures& pictures, Job job, tarn::RowWorker worker, int threads, const RunWorker& run);
// Every variant of the job's floor, in FloorVariant order: timed beside the
// worker in each repetition, the fastest of that repetition is the floor.
std::vector<Batch> FloorBatches(Pictures& pictures, Job job, int threads, const RunWorker& run);
// Ours against every variant of the job's floor, as a row times them.
RowJobs AgainstFloors(Pictures& pictures, Job job, Batch ours, int threads, const RunWorker& run);

// OpenCV doing the job on the same buffers (opencv_jobs.cpp, native
// builds only): cv::mixChannels for every job
// (it writes only the channels it is given, so byte 3 stays as ours
// leaves it).  On more than one thread, the rows in that many stripes
// through cv::parallel_for_; the caller sets cv::setNumThreads.
Batch MixChannelsBatch(Pictures& pictures, Job job, int threads);
// cv::split of the source into four planes (extraction), cv::merge of
// four planes into the result (combination of planes), into the buffers.
Batch SplitBatch(Pictures& pictures);
Batch MergeBatch(Pictures& pictures);
// The same allocating their outputs, as a caller that has none does.
Batch SplitAllocatingBatch(Pictures& pictures);
Batch MergeAllocatingBatch(Pictures& pictures);

// Runs the worker once over outputs set to a sentinel and checks every
// pixel, byte 3 included; an empty string when all is right.
std::string CheckWorker(Pictures& pictures, Job job, tarn::RowWorker worker, int threads, const RunWorker& run);

}  // namespace tarnbench
