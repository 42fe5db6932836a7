/*
 * Holds the pixel buffers for the picture jobs, describes them in work blocks and turns a worker
 * plus a block into a batch to time or a result to check. Pictures::Block picks the buffers for a
 * job; RowsBatch and CheckWorker pass that block, a worker and a thread count to the caller's run
 * function. Buffers are made on first request and then shared by the jobs of one Pictures, so
 * planes written by an extraction are later read by a combination. Blocks and batches hold plain
 * pointers into Pictures, which must outlive them.
 */
#include "bench/picture_jobs.h"

#ifdef _WIN32
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/floors.h"

namespace tarnbench {

using tarn::RowWorker;
using tarn::WorkBlock;

namespace {

// In bytes, not pixels. A side of 256 gives a stride of 4 * 256 + 64 = 1088.
constexpr std::ptrdiff_t kRowPadding = 64;

// Indices into buffers_. Planes take 2 to 5, grey pictures 6 to 8, the result 9 and its mask 10,
// so kSlotCount is 11 and must stay last.
enum Slot : int {
    kSource,
    kSourceMask,
    kPlane0,  // four planes
    kGrey0 = kPlane0 + 4,  // three grey pictures
    kDest = kGrey0 + 3,
    kDestMask,
    kSlotCount
};

// A xorshift generator, so the same seed gives the same bytes in each run. The | 1 keeps the state
// from being zero, from which the shifts would produce zeros for ever.
void FillRandom(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u | 1;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(p + i, &x, 4);
    }
    // Up to three bytes are left over; they repeat the low bytes of the last word. Get passes
    // multiples of 64 and so does not reach this.
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * (i & 3)));
}

}  // namespace

// Owns one 64-byte aligned allocation. The destructor must match the allocator of its platform,
// and it accepts the null of a slot that was not used.
struct Buffer {
    std::uint8_t* bytes = nullptr;
#ifdef _WIN32
    ~Buffer() { _aligned_free(bytes); }
    static std::uint8_t* Allocate(std::size_t bytes) { return static_cast<std::uint8_t*>(_aligned_malloc(bytes, 64)); }
#else
    ~Buffer() { std::free(bytes); }
    // aligned_alloc wants a size that is a multiple of the alignment, which is why Get rounds up
    // first.
    static std::uint8_t* Allocate(std::size_t bytes) { return static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)); }
#endif
};

// Gives a plane's descriptor an address that lasts as long as Pictures, since work blocks keep a
// pointer to it.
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

// Feeds movedBytes, so row padding does not count. Combining with alpha, for example, gives 4 + 2
// * 8 = 20 bytes a pixel. A job without a case would get 0 and show a throughput of zero.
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

// No pixels are allocated here: each Buffer starts with null bytes, which Get takes as the sign to
// allocate. The cast comes before the multiplication so that the stride is computed in the wider
// type.
Pictures::Pictures(int side)
    : side_(side),
      stride_(4 * static_cast<std::ptrdiff_t>(side) + kRowPadding),
      buffers_(new Buffer[kSlotCount]),
      planes_(new PlaneRef[4]) {}

// Defined here because Buffer and PlaneRef are incomplete in the header, and unique_ptr needs the
// full types to delete them.
Pictures::~Pictures() = default;

// Pictures include the padding of each row, while planes are packed: for a side of 256 that is
// 1088 * 256 = 278528 bytes against 65536. movedBytes uses planeBytes as the pixel count.
std::size_t Pictures::pictureBytes() const { return static_cast<std::size_t>(stride_) * side_; }
std::size_t Pictures::planeBytes() const { return static_cast<std::size_t>(side_) * side_; }
std::size_t Pictures::movedBytes(Job job) const { return planeBytes() * MovedBytesPerPixel(job); }

// The size and seed matter only on the first call for a slot; later calls return the same memory
// with whatever the last job left in it. Running out of memory ends the program, so callers need
// no null test.
std::uint8_t* Pictures::Get(int slot, std::size_t bytes, std::uint32_t seed) {
    Buffer& b = buffers_[slot];
    if (!b.bytes) {
        // Rounds up to a multiple of 64: a 10 x 10 plane of 100 bytes takes 128, and one of 65536
        // stays as it is.
        const std::size_t rounded = (bytes + 63) & ~std::size_t{63};
        b.bytes = Buffer::Allocate(rounded);
        if (!b.bytes) {
            std::fprintf(stderr, "tarn-bench: out of memory for pictures of %d x %d\n", side_, side_);
            std::exit(2);
        }
        FillRandom(b.bytes, rounded, seed);
    }
    return b.bytes;
}

// Each buffer has a seed of its own, so that a worker mixing up two channels gives bytes that
// differ from the expected ones.
std::uint8_t* Pictures::source() { return Get(kSource, pictureBytes(), 1); }
std::uint8_t* Pictures::sourceMask() { return Get(kSourceMask, pictureBytes(), 2); }
std::uint8_t* Pictures::plane(int i) { return Get(kPlane0 + i, planeBytes(), 3 + i); }
std::uint8_t* Pictures::grey(int i) { return Get(kGrey0 + i, pictureBytes(), 7 + i); }
std::uint8_t* Pictures::dest() { return Get(kDest, pictureBytes(), 10); }
std::uint8_t* Pictures::destMask() { return Get(kDestMask, pictureBytes(), 11); }

// Repeated calls for one plane refresh and return the same descriptor, so blocks of different jobs
// share it.
tarn::REALobject Pictures::PlaneObject(int i) {
    tarn::HostArrayWords& w = planes_[i].words;
    w.storage = plane(i);
    w.count = static_cast<tarn::Word>(planeBytes());
    return &w;
}

// Fields a job does not set keep their value-initialised state. Asking for the buffers also
// allocates and fills them, so building the block before timing keeps that cost out of the
// measurement.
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
    // Some fields change meaning with the job. Grey pictures use secondStride and destPadding when
    // written, but sourceStride when read, because destStride then belongs to the result.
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

// Extraction with and without alpha shares one worker; the block's alphaPlane and maskPixels tell
// the two apart.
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

// The block is built once, here, and captured by value. The lambda is mutable because run takes a
// non-const pointer to that copy.
Batch RowsBatch(Pictures& pictures, Job job, RowWorker worker, int threads, const RunWorker& run) {
    return BatchOf([block = pictures.Block(job), worker, threads, run]() mutable { run(&block, worker, threads); });
}

std::vector<Batch> FloorBatches(Pictures& pictures, Job job, int threads, const RunWorker& run) {
    std::vector<Batch> variants;
    for (int v = 0; v < kFloorVariants; ++v)
        variants.push_back(RowsBatch(pictures, job, FloorOf(job, v), threads, run));
    return variants;
}

// Names are added in the same order as the batches, since Measure finds the winning variant's name
// by its position.
RowJobs AgainstFloors(Pictures& pictures, Job job, Batch ours, int threads, const RunWorker& run) {
    RowJobs j{std::move(ours), FloorBatches(pictures, job, threads, run), {}};
    for (int v = 0; v < kFloorVariants; ++v) j.referenceNames.push_back(FloorVariantName(v));
    return j;
}

// --- Checks -----------------------------------------------------------------

std::string CheckWorker(Pictures& p, Job job, RowWorker worker, int threads, const RunWorker& run) {
    // Marks bytes that the worker must leave alone, such as byte 3 of each written pixel.
    constexpr std::uint8_t kSentinel = 0xEE;
    const int n = p.side();
    const std::ptrdiff_t stride = p.stride();
    const std::uint8_t* const s = p.source();
    const std::uint8_t* const m = p.sourceMask();
    std::string fault;
    // Keeps only the first failure, so the message names the earliest wrong pixel in row order.
    auto check = [&](bool right, const char* what, int r, int c) {
        if (!right && fault.empty())
            fault = std::string(JobName(job)) + ": " + what + " wrong at row " + std::to_string(r) + ", column " +
                    std::to_string(c);
    };
    // Outputs that the job must not touch are filled too: the alpha plane for plain RGB extraction
    // and the mask for plain plane combination. Inputs keep their present contents, which the
    // comparisons below read afresh.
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
    // Reported at row n, one past the last row. The pixel loop is then skipped, as it runs only
    // while fault is empty.
    if (block.rowsDone != n) check(false, "rows done", n, 0);

    for (int r = 0; r < n && fault.empty(); ++r)
        for (int c = 0; c < n; ++c) {
            // Planes are packed and pictures padded, hence two offsets. With n = 256, row 2 and
            // column 3 give i = 515 and o = 2 * 1088 + 12 = 2188.
            const std::size_t i = static_cast<std::size_t>(r) * n + c;
            const std::ptrdiff_t o = r * stride + 4 * c;
            const std::uint8_t* px = s + o;
            switch (job) {
                case Job::kExtractRgb:
                case Job::kExtractAlpha:
                    // Pixels are stored blue, green, red, so byte 2 belongs to plane 0.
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
                    // Without alpha the expected mask value is the sentinel, which proves the mask
                    // was not written.
                    const std::uint8_t a = job == Job::kCombineAlpha ? p.plane(3)[i] : kSentinel;
                    check(dm[0] == a && dm[1] == a && dm[2] == a && dm[3] == kSentinel, "mask", r, c);
                    break;
                }
                case Job::kCombinePictures: {
                    const std::uint8_t* d = p.dest() + o;
                    // The value of a grey picture is taken from its byte 2.
                    check(d[2] == p.grey(0)[o + 2] && d[1] == p.grey(1)[o + 2] && d[0] == p.grey(2)[o + 2] &&
                              d[3] == kSentinel,
                          "result", r, c);
                    break;
                }
            }
            // Leaves the column loop; the condition of the row loop then ends the search.
            if (!fault.empty()) break;
        }
    return fault;
}

}  // namespace tarnbench
