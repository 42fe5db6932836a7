#include "bench/picture_jobs.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/floors.h"

namespace tarnbench {

using tarn::RowWorker;
using tarn::WorkBlock;

namespace {

constexpr std::ptrdiff_t kRowPadding = 64;

enum Slot : int {
    kSource,
    kSourceMask,
    kPlane0,  // four planes
    kGrey0 = kPlane0 + 4,  // three grey pictures
    kDest = kGrey0 + 3,
    kDestMask,
    kSlotCount
};

void FillRandom(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u | 1;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(p + i, &x, 4);
    }
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * (i & 3)));
}

}  // namespace

struct Buffer {
    std::uint8_t* bytes = nullptr;
    ~Buffer() { std::free(bytes); }
};

struct Pictures::PlaneRef {
    tarn::HostArrayWords words{};
};

const char* JobName(Job job) {
    switch (job) {
        case Job::kExtractRgb: return "extract_rgb";
        case Job::kExtractGrey: return "extract_grey";
        case Job::kExtractAlpha: return "extract_alpha";
        case Job::kCombinePlanes: return "combine_planes";
        case Job::kCombineAlpha: return "combine_alpha";
        case Job::kCombinePictures: return "combine_pictures";
    }
    return "?";
}

int MovedBytesPerPixel(Job job) {
    switch (job) {
        case Job::kExtractRgb: return 4 + 3;                // source read, three plane bytes written
        case Job::kExtractGrey: return 4 + 3 * (4 + 4);     // source read, three pictures read and written
        case Job::kExtractAlpha: return 4 + 4 + 3 + 1;      // source and mask read, four plane bytes written
        case Job::kCombinePlanes: return 3 + 4 + 4;         // three plane bytes read, result read and written
        case Job::kCombineAlpha: return 4 + 2 * (4 + 4);    // four plane bytes read, result and mask read and written
        case Job::kCombinePictures: return 3 * 4 + 4 + 4;   // three pictures read, result read and written
    }
    return 0;
}

Pictures::Pictures(int side)
    : side_(side),
      stride_(4 * static_cast<std::ptrdiff_t>(side) + kRowPadding),
      buffers_(new Buffer[kSlotCount]),
      planes_(new PlaneRef[4]) {}

Pictures::~Pictures() = default;

std::size_t Pictures::pictureBytes() const { return static_cast<std::size_t>(stride_) * side_; }
std::size_t Pictures::planeBytes() const { return static_cast<std::size_t>(side_) * side_; }
std::size_t Pictures::movedBytes(Job job) const { return planeBytes() * MovedBytesPerPixel(job); }

std::uint8_t* Pictures::Get(int slot, std::size_t bytes, std::uint32_t seed) {
    Buffer& b = buffers_[slot];
    if (!b.bytes) {
        const std::size_t rounded = (bytes + 63) & ~std::size_t{63};
        b.bytes = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded));
        if (!b.bytes) {
            std::fprintf(stderr, "tarn-bench: out of memory for pictures of %d x %d\n", side_, side_);
            std::exit(2);
        }
        FillRandom(b.bytes, rounded, seed);
    }
    return b.bytes;
}

std::uint8_t* Pictures::source() { return Get(kSource, pictureBytes(), 1); }
std::uint8_t* Pictures::sourceMask() { return Get(kSourceMask, pictureBytes(), 2); }
std::uint8_t* Pictures::plane(int i) { return Get(kPlane0 + i, planeBytes(), 3 + i); }
std::uint8_t* Pictures::grey(int i) { return Get(kGrey0 + i, pictureBytes(), 7 + i); }
std::uint8_t* Pictures::dest() { return Get(kDest, pictureBytes(), 10); }
std::uint8_t* Pictures::destMask() { return Get(kDestMask, pictureBytes(), 11); }

tarn::REALobject Pictures::PlaneObject(int i) {
    tarn::HostArrayWords& w = planes_[i].words;
    w.storage = plane(i);
    w.count = static_cast<tarn::Word>(planeBytes());
    return &w;
}

WorkBlock Pictures::Block(Job job) {
    WorkBlock b{};
    b.width = side_;
    b.height = side_;
    b.baseWord4 = tarn::kFilterWord4;
    b.baseWord6 = tarn::kFilterWord6;
    b.bytesPerPixel = 4;
    const auto padding = static_cast<tarn::Word>(kRowPadding);
    const auto stride = static_cast<tarn::Word>(stride_);
    const bool extract = job == Job::kExtractRgb || job == Job::kExtractGrey || job == Job::kExtractAlpha;
    if (extract) {
        b.sourcePixels = source();
        b.sourceStride = stride;
        b.sourcePadding = padding;
    } else {
        b.destPixels = dest();
        b.destStride = stride;
        b.destPadding = padding;
    }
    if (job == Job::kExtractGrey || job == Job::kCombinePictures) {
        b.redPicture = grey(0);
        b.greenPicture = grey(1);
        b.bluePicture = grey(2);
    } else {
        b.redPlane = PlaneObject(0);
        b.greenPlane = PlaneObject(1);
        b.bluePlane = PlaneObject(2);
    }
    switch (job) {
        case Job::kExtractRgb:
        case Job::kCombinePlanes: break;
        case Job::kExtractAlpha:
            b.alphaPlane = PlaneObject(3);
            b.maskPixels = sourceMask();
            b.secondStride = stride;
            break;
        case Job::kExtractGrey:  // the grey pictures' rows
            b.secondStride = stride;
            b.destPadding = padding;
            break;
        case Job::kCombineAlpha:
            b.alphaPlane = PlaneObject(3);
            b.maskPixels = destMask();
            b.secondStride = stride;
            b.maskPadding = padding;
            break;
        case Job::kCombinePictures:  // the three sources' rows
            b.sourceStride = stride;
            break;
    }
    return b;
}

RowWorker WorkerOf(const Workers& w, Job job) {
    switch (job) {
        case Job::kExtractRgb:
        case Job::kExtractAlpha: return w.extractToChannels;
        case Job::kExtractGrey: return w.extractToPictures;
        case Job::kCombinePlanes: return w.combineChannels;
        case Job::kCombineAlpha: return w.combineChannelsAlpha;
        case Job::kCombinePictures: return w.combinePictures;
    }
    return nullptr;
}

RowWorker FloorOf(Job job, int variant) {
    const FloorSet& f = Floors(variant);
    switch (job) {
        case Job::kExtractRgb:
        case Job::kExtractAlpha: return f.extractToChannels;
        case Job::kExtractGrey: return f.extractToPictures;
        case Job::kCombinePlanes: return f.combineChannels;
        case Job::kCombineAlpha: return f.combineChannelsAlpha;
        case Job::kCombinePictures: return f.combinePictures;
    }
    return nullptr;
}

Batch RowsBatch(Pictures& pictures, Job job, RowWorker worker, int threads, RunRowsFn run) {
    return BatchOf([block = pictures.Block(job), worker, threads, run]() mutable { run(&block, worker, threads); });
}

FloorChoice ChooseFloor(Pictures& pictures, Job job, int threads, RunRowsFn run) {
    PairOptions options;
    options.repetitions = 4;
    options.batchNs = 4e6;
    std::vector<Batch> variants;
    for (int v = 0; v < kFloorVariants; ++v)
        variants.push_back(RowsBatch(pictures, job, FloorOf(job, v), threads, run));
    const GroupTimes t = TimeGroup(variants, options);
    FloorChoice choice;
    for (int v = 1; v < kFloorVariants; ++v)
        if (Median(t.ns[v]) < Median(t.ns[choice.variant])) choice.variant = v;
    choice.worker = FloorOf(job, choice.variant);
    return choice;
}

// --- OpenCV ---------------------------------------------------------------

namespace {

// A picture of the benchmark's as an 8UC4 matrix over its bytes.
cv::Mat PictureMat(Pictures& p, std::uint8_t* pixels) {
    return cv::Mat(p.side(), p.side(), CV_8UC4, pixels, static_cast<std::size_t>(p.stride()));
}
cv::Mat PlaneMat(Pictures& p, int i) { return cv::Mat(p.side(), p.side(), CV_8UC1, p.plane(i)); }

// mixChannels over the rows of all matrices at once, or in stripes on
// several threads.
struct Mix {
    std::vector<cv::Mat> from, to;
    std::vector<int> pairs;
    int threads = 1;

    void operator()() const {
        if (threads <= 1) {
            cv::mixChannels(from, to, pairs);
            return;
        }
        const int rows = from[0].rows;
        cv::parallel_for_(
            cv::Range(0, threads),
            [&](const cv::Range& stripes) {
                for (int s = stripes.start; s < stripes.end; ++s) {
                    const int first = rows * s / threads, end = rows * (s + 1) / threads;
                    std::vector<cv::Mat> f, t;
                    for (const cv::Mat& m : from) f.push_back(m.rowRange(first, end));
                    for (const cv::Mat& m : to) t.push_back(m.rowRange(first, end));
                    cv::mixChannels(f, t, pairs);
                }
            },
            threads);
    }
};

}  // namespace

// Channel numbers run on through the matrices of each side: a picture's
// byte 2 is red, byte 0 blue; the mask's level is its byte 1.
Batch MixChannelsBatch(Pictures& p, Job job, int threads) {
    Mix mix;
    mix.threads = threads;
    switch (job) {
        case Job::kExtractRgb:
            mix.from = {PictureMat(p, p.source())};
            mix.to = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2)};
            mix.pairs = {2, 0, 1, 1, 0, 2};
            break;
        case Job::kExtractAlpha:
            mix.from = {PictureMat(p, p.source()), PictureMat(p, p.sourceMask())};
            mix.to = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2), PlaneMat(p, 3)};
            mix.pairs = {2, 0, 1, 1, 0, 2, 5, 3};
            break;
        case Job::kExtractGrey:
            mix.from = {PictureMat(p, p.source())};
            mix.to = {PictureMat(p, p.grey(0)), PictureMat(p, p.grey(1)), PictureMat(p, p.grey(2))};
            mix.pairs = {2, 0, 2, 1, 2, 2, 1, 4, 1, 5, 1, 6, 0, 8, 0, 9, 0, 10};
            break;
        case Job::kCombinePlanes:
            mix.from = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2)};
            mix.to = {PictureMat(p, p.dest())};
            mix.pairs = {0, 2, 1, 1, 2, 0};
            break;
        case Job::kCombineAlpha:
            mix.from = {PlaneMat(p, 0), PlaneMat(p, 1), PlaneMat(p, 2), PlaneMat(p, 3)};
            mix.to = {PictureMat(p, p.dest()), PictureMat(p, p.destMask())};
            mix.pairs = {0, 2, 1, 1, 2, 0, 3, 4, 3, 5, 3, 6};
            break;
        case Job::kCombinePictures:
            mix.from = {PictureMat(p, p.grey(0)), PictureMat(p, p.grey(1)), PictureMat(p, p.grey(2))};
            mix.to = {PictureMat(p, p.dest())};
            mix.pairs = {2, 2, 6, 1, 10, 0};
            break;
    }
    return BatchOf(mix);
}

Batch SplitBatch(Pictures& p) {
    return BatchOf([source = PictureMat(p, p.source()),
                    planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0),
                                                  PlaneMat(p, 3)}]() mutable { cv::split(source, planes.data()); });
}

Batch MergeBatch(Pictures& p) {
    return BatchOf([planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0), PlaneMat(p, 3)},
                    dest = PictureMat(p, p.dest())]() mutable { cv::merge(planes, dest); });
}

Batch SplitAllocatingBatch(Pictures& p) {
    return BatchOf([source = PictureMat(p, p.source())]() {
        std::vector<cv::Mat> planes;
        cv::split(source, planes);
        KeepValue(planes[0].data);
    });
}

Batch MergeAllocatingBatch(Pictures& p) {
    return BatchOf(
        [planes = std::vector<cv::Mat>{PlaneMat(p, 2), PlaneMat(p, 1), PlaneMat(p, 0), PlaneMat(p, 3)}]() {
            cv::Mat picture;
            cv::merge(planes, picture);
            KeepValue(picture.data);
        });
}

// --- Checks -----------------------------------------------------------------

std::string CheckWorker(Pictures& p, Job job, RowWorker worker, int threads, RunRowsFn run) {
    constexpr std::uint8_t kSentinel = 0xEE;
    const int n = p.side();
    const std::ptrdiff_t stride = p.stride();
    const std::uint8_t* const s = p.source();
    const std::uint8_t* const m = p.sourceMask();
    std::string fault;
    auto check = [&](bool right, const char* what, int r, int c) {
        if (!right && fault.empty())
            fault = std::string(JobName(job)) + ": " + what + " wrong at row " + std::to_string(r) + ", column " +
                    std::to_string(c);
    };
    const bool extract = job == Job::kExtractRgb || job == Job::kExtractGrey || job == Job::kExtractAlpha;
    if (job == Job::kExtractGrey)
        for (int k = 0; k < 3; ++k) std::memset(p.grey(k), kSentinel, p.pictureBytes());
    else if (extract)
        for (int k = 0; k < 4; ++k) std::memset(p.plane(k), kSentinel, p.planeBytes());
    else {
        std::memset(p.dest(), kSentinel, p.pictureBytes());
        std::memset(p.destMask(), kSentinel, p.pictureBytes());
    }
    WorkBlock block = p.Block(job);
    run(&block, worker, threads);
    if (block.rowsDone != n) check(false, "rows done", n, 0);

    for (int r = 0; r < n && fault.empty(); ++r)
        for (int c = 0; c < n; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * n + c;
            const std::ptrdiff_t o = r * stride + 4 * c;
            const std::uint8_t* px = s + o;
            switch (job) {
                case Job::kExtractRgb:
                case Job::kExtractAlpha:
                    check(p.plane(0)[i] == px[2] && p.plane(1)[i] == px[1] && p.plane(2)[i] == px[0], "planes", r,
                          c);
                    check(p.plane(3)[i] == (job == Job::kExtractAlpha ? m[o + 1] : kSentinel), "alpha plane", r, c);
                    break;
                case Job::kExtractGrey:
                    for (int k = 0; k < 3; ++k) {
                        const std::uint8_t* d = p.grey(k) + o;
                        const std::uint8_t want = px[2 - k];
                        check(d[0] == want && d[1] == want && d[2] == want && d[3] == kSentinel, "grey picture", r,
                              c);
                    }
                    break;
                case Job::kCombinePlanes:
                case Job::kCombineAlpha: {
                    const std::uint8_t* d = p.dest() + o;
                    check(d[2] == p.plane(0)[i] && d[1] == p.plane(1)[i] && d[0] == p.plane(2)[i] && d[3] == kSentinel,
                          "result", r, c);
                    const std::uint8_t* dm = p.destMask() + o;
                    const std::uint8_t a = job == Job::kCombineAlpha ? p.plane(3)[i] : kSentinel;
                    check(dm[0] == a && dm[1] == a && dm[2] == a && dm[3] == kSentinel, "mask", r, c);
                    break;
                }
                case Job::kCombinePictures: {
                    const std::uint8_t* d = p.dest() + o;
                    check(d[2] == p.grey(0)[o + 2] && d[1] == p.grey(1)[o + 2] && d[0] == p.grey(2)[o + 2] &&
                              d[3] == kSentinel,
                          "result", r, c);
                    break;
                }
            }
            if (!fault.empty()) break;
        }
    return fault;
}

}  // namespace tarnbench
