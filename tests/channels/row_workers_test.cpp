// The row workers of every instruction level this processor has, against
// the plain kernel set, byte for byte: random pictures and planes, widths 1
// to 70 and a few large ones, rows packed and padded (odd paddings too),
// every split of the rows into ranges, planes and pictures left out, masks
// there or not, and every buffer at an odd address.  The workers are called
// directly, the way the runner calls them, on blocks whose unnamed words
// are poison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "channels/cpu_features.h"
#include "channels/row_workers.h"

namespace tarntest {
namespace {

using tarn::HostArrayWords;
using tarn::RowRange;
using tarn::RowWorker;
using tarn::RowWorkerSet;
using tarn::SimdLevel;
using tarn::Word;
using tarn::WorkBlock;

constexpr int kPixelBytes = 4;

std::uint32_t Next(std::uint32_t* state) {
    // xorshift32: quick, and the same bytes on every platform.
    std::uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Bytes at a chosen distance from a 64-byte boundary, with random guard
// bytes on both sides that no worker may touch.
class Region {
public:
    static constexpr std::size_t kGuard = 64;

    Region(std::size_t size, std::size_t misalign, std::uint32_t seed) : Region(size, misalign) {
        std::uint32_t state = seed * 2654435761u + 1;
        for (std::size_t i = 0; i < Window(); ++i) WindowStart()[i] = static_cast<std::uint8_t>(Next(&state) >> 11);
    }
    Region(const Region& other) : Region(other.size_, other.misalign_) {
        std::memcpy(WindowStart(), other.WindowStart(), Window());
    }
    Region& operator=(const Region&) = delete;

    std::uint8_t* data() const {
        const auto raw = reinterpret_cast<std::uintptr_t>(storage_.get()) + kGuard;
        return reinterpret_cast<std::uint8_t*>((raw + 63) / 64 * 64 + misalign_);
    }
    std::size_t size() const { return size_; }

    // Empty when both hold the same bytes, guards included; else where the
    // first difference is.
    std::string Difference(const Region& other, std::size_t rowBytes) const {
        if (std::memcmp(WindowStart(), other.WindowStart(), Window()) == 0) return "";
        for (std::size_t i = 0; i < Window(); ++i) {
            if (WindowStart()[i] == other.WindowStart()[i]) continue;
            const long at = static_cast<long>(i) - static_cast<long>(kGuard);
            std::ostringstream where;
            if (at < 0 || at >= static_cast<long>(size_))
                where << "guard byte " << at;
            else
                where << "row " << at / static_cast<long>(rowBytes) << " byte " << at % static_cast<long>(rowBytes)
                      << ": " << int{WindowStart()[i]} << " instead of " << int{other.WindowStart()[i]};
            return where.str();
        }
        return "";
    }

private:
    Region(std::size_t size, std::size_t misalign)
        : size_(size), misalign_(misalign), storage_(new std::uint8_t[size + 2 * kGuard + 128]) {}

    std::uint8_t* WindowStart() const { return data() - kGuard; }
    std::size_t Window() const { return size_ + 2 * kGuard; }

    std::size_t size_, misalign_;
    std::unique_ptr<std::uint8_t[]> storage_;
};

// Row paddings of the pictures a job reads and writes.  The workers join
// rows only where the pictures concerned have none, so these pick both
// ways through each worker.
struct Layout {
    const char* name;
    int source;                // the extraction source
    int pictures;              // the grey channel pictures (one padding for the three)
    int mask;                  // the mask read by extraction, from its stride
    int result;                // the combination result
    int resultMask;            // the mask written by combination with alpha
    int combineSources;        // the three sources of combination from pictures (one stride)
};

const Layout kLayouts[] = {
    {"Packed",            0,  0,  0,  0,  0,  0},
    {"Padded",            64, 64, 64, 64, 64, 64},
    {"OddPadding",        3,  5,  7,  1,  9,  3},
    {"OnlyReadPadded",    12, 0,  12, 0,  0,  8},
    {"OnlyWrittenPadded", 0,  4,  0,  4,  0,  0},
    {"OnlyMaskPadded",    0,  0,  4,  0,  4,  0},
};

enum class Kind { kExtractToChannels, kExtractToPictures, kCombineChannels, kCombineChannelsAlpha, kCombinePictures };

// The pictures and planes of one size a kind of worker reads and writes;
// the others are left empty.
struct Scene {
    int width, height;
    Layout layout;
    int rowBytes() const { return width * kPixelBytes; }
    int Stride(int padding) const { return rowBytes() + padding; }

    Region source, mask, red, green, blue, alpha, redPicture, greenPicture, bluePicture, result, resultMask;
    Region combineSource0, combineSource1, combineSource2;

    Scene(Kind kind, int w, int h, const Layout& l, std::uint32_t seed, int misalign)
        : width(w), height(h), layout(l),
          source(Bytes(l.source, Reads(kind, kSource)), Misalign(misalign, 0), seed + 1),
          mask(Bytes(l.mask, Reads(kind, kMask)), Misalign(misalign, 1), seed + 2),
          red(Plane(Reads(kind, kPlanes)), Misalign(misalign, 2), seed + 3),
          green(Plane(Reads(kind, kPlanes)), Misalign(misalign, 3), seed + 4),
          blue(Plane(Reads(kind, kPlanes)), Misalign(misalign, 4), seed + 5),
          alpha(Plane(Reads(kind, kAlphaPlane)), Misalign(misalign, 5), seed + 6),
          redPicture(Bytes(l.pictures, Reads(kind, kPictures)), Misalign(misalign, 6), seed + 7),
          greenPicture(Bytes(l.pictures, Reads(kind, kPictures)), Misalign(misalign, 7), seed + 8),
          bluePicture(Bytes(l.pictures, Reads(kind, kPictures)), Misalign(misalign, 8), seed + 9),
          result(Bytes(l.result, Reads(kind, kResult)), Misalign(misalign, 9), seed + 10),
          resultMask(Bytes(l.resultMask, Reads(kind, kResultMask)), Misalign(misalign, 10), seed + 11),
          combineSource0(Bytes(l.combineSources, Reads(kind, kSources)), Misalign(misalign, 11), seed + 12),
          combineSource1(Bytes(l.combineSources, Reads(kind, kSources)), Misalign(misalign, 12), seed + 13),
          combineSource2(Bytes(l.combineSources, Reads(kind, kSources)), Misalign(misalign, 13), seed + 14) {}
    Scene(const Scene&) = default;

    // Which regions a kind of worker reads or writes.
    enum Use { kSource, kMask, kPlanes, kAlphaPlane, kPictures, kResult, kResultMask, kSources };
    static bool Reads(Kind kind, Use use) {
        switch (use) {
            case kSource: return kind == Kind::kExtractToChannels || kind == Kind::kExtractToPictures;
            case kMask: return kind == Kind::kExtractToChannels;
            case kPlanes:
                return kind == Kind::kExtractToChannels || kind == Kind::kCombineChannels ||
                       kind == Kind::kCombineChannelsAlpha;
            case kAlphaPlane: return kind == Kind::kExtractToChannels || kind == Kind::kCombineChannelsAlpha;
            case kPictures: return kind == Kind::kExtractToPictures;
            case kResult:
                return kind == Kind::kCombineChannels || kind == Kind::kCombineChannelsAlpha ||
                       kind == Kind::kCombinePictures;
            case kResultMask: return kind == Kind::kCombineChannelsAlpha;
            case kSources: return kind == Kind::kCombinePictures;
        }
        return false;
    }

    // Each region at its own distance from a 16-byte boundary, 1 to 15
    // (misalign < 0), or all at `misalign`.
    static std::size_t Misalign(int misalign, int region) {
        return static_cast<std::size_t>(misalign >= 0 ? misalign : 1 + (region * 7) % 15);
    }
    std::size_t Bytes(int padding, bool used) const {
        return used ? static_cast<std::size_t>(Stride(padding)) * height : 0;
    }
    std::size_t Plane(bool used) const { return used ? static_cast<std::size_t>(width) * height : 0; }

    std::string Difference(const Scene& o) const {
        const struct {
            const char* name;
            const Region& mine;
            const Region& theirs;
            int rowBytes;
        } regions[] = {
            {"source", source, o.source, Stride(layout.source)},
            {"mask", mask, o.mask, Stride(layout.mask)},
            {"red plane", red, o.red, width},
            {"green plane", green, o.green, width},
            {"blue plane", blue, o.blue, width},
            {"alpha plane", alpha, o.alpha, width},
            {"red picture", redPicture, o.redPicture, Stride(layout.pictures)},
            {"green picture", greenPicture, o.greenPicture, Stride(layout.pictures)},
            {"blue picture", bluePicture, o.bluePicture, Stride(layout.pictures)},
            {"result", result, o.result, Stride(layout.result)},
            {"result mask", resultMask, o.resultMask, Stride(layout.resultMask)},
            {"source 0", combineSource0, o.combineSource0, Stride(layout.combineSources)},
            {"source 1", combineSource1, o.combineSource1, Stride(layout.combineSources)},
            {"source 2", combineSource2, o.combineSource2, Stride(layout.combineSources)},
        };
        for (const auto& r : regions) {
            const std::string d = r.mine.Difference(r.theirs, static_cast<std::size_t>(r.rowBytes));
            if (!d.empty()) return std::string(r.name) + ", " + d;
        }
        return "";
    }
};

// A host array as the workers see one: element storage at word 7.
HostArrayWords ArrayOf(const Region& r) {
    HostArrayWords a{};
    a.storage = r.data();
    a.count = static_cast<Word>(r.size());
    return a;
}

// The job of one worker over a scene, filled as the methods fill theirs.
struct Job {
    WorkBlock words;
    HostArrayWords arrays[4];

    WorkBlock* block() { return &words; }
};

struct WorkerKind {
    const char* name;
    Kind kind;
    RowWorker RowWorkerSet::*member;
    int variants;  // see Fill
};

const WorkerKind kWorkerKinds[] = {
    {"ExtractToChannels",    Kind::kExtractToChannels,    &RowWorkerSet::extractToChannels,    18},
    {"ExtractToPictures",    Kind::kExtractToPictures,    &RowWorkerSet::extractToPictures,    8},
    {"CombineChannels",      Kind::kCombineChannels,      &RowWorkerSet::combineChannels,      2},
    {"CombineChannelsAlpha", Kind::kCombineChannelsAlpha, &RowWorkerSet::combineChannelsAlpha, 2},
    {"CombinePictures",      Kind::kCombinePictures,      &RowWorkerSet::combinePictures,      2},
};

// Fills the job for a variant of the worker's inputs:
// - extraction to planes: bits 1, 2, 4 ask for the red, green and blue
//   planes, bit 8 for a mask and an alpha plane; 16 is a mask without an
//   alpha plane and 17 an alpha plane without a mask (neither writes any
//   level);
// - extraction to pictures: bits 1, 2, 4 ask for the red, green and blue
//   pictures;
// - combinations: 1 reads one plane or picture for all three slots.
void Fill(Scene& s, const WorkerKind& k, int variant, Job* job) {
    // Words a method does not name hold whatever was on its stack.
    std::memset(&job->words, 0x5A, sizeof job->words);
    WorkBlock& b = job->words;
    b.width = s.width;
    b.height = s.height;
    b.rowsDone = 0;
    b.bytesPerPixel = kPixelBytes;
    for (int i = 0; i < 4; ++i) job->arrays[i] = ArrayOf(i == 0 ? s.red : i == 1 ? s.green : i == 2 ? s.blue : s.alpha);
    auto array = [job](int i) -> tarn::REALobject { return &job->arrays[i]; };
    switch (k.kind) {
        case Kind::kExtractToChannels:
        case Kind::kExtractToPictures:
            b.sourcePixels = s.source.data();
            b.sourceStride = s.Stride(s.layout.source);
            b.sourcePadding = s.layout.source;
            b.maskPixels = nullptr;
            break;
        default: break;
    }
    switch (k.kind) {
        case Kind::kExtractToChannels: {
            const bool masked = variant < 16 ? (variant & 8) != 0 : variant == 16;
            const bool alphaPlane = variant < 16 ? (variant & 8) != 0 : variant == 17;
            const int planes = variant < 16 ? variant & 7 : 7;
            b.redPlane = planes & 1 ? array(0) : nullptr;
            b.greenPlane = planes & 2 ? array(1) : nullptr;
            b.bluePlane = planes & 4 ? array(2) : nullptr;
            if (alphaPlane) b.alphaPlane = array(3);
            if (masked) {
                b.maskPixels = s.mask.data();
                b.secondStride = s.Stride(s.layout.mask);
                if (!alphaPlane) b.alphaPlane = nullptr;
            }
            break;
        }
        case Kind::kExtractToPictures:
            b.redPicture = variant & 1 ? s.redPicture.data() : nullptr;
            b.greenPicture = variant & 2 ? s.greenPicture.data() : nullptr;
            b.bluePicture = variant & 4 ? s.bluePicture.data() : nullptr;
            b.secondStride = s.Stride(s.layout.pictures);
            b.destPadding = s.layout.pictures;
            break;
        case Kind::kCombineChannels:
        case Kind::kCombineChannelsAlpha:
            b.destPixels = s.result.data();
            b.destStride = s.Stride(s.layout.result);
            b.destPadding = s.layout.result;
            b.redPlane = array(variant == 1 ? 1 : 0);
            b.greenPlane = array(1);
            b.bluePlane = array(variant == 1 ? 1 : 2);
            if (k.kind == Kind::kCombineChannelsAlpha) {
                b.alphaPlane = array(variant == 1 ? 1 : 3);
                b.maskPixels = s.resultMask.data();
                b.secondStride = s.Stride(s.layout.resultMask);
                b.maskPadding = s.layout.resultMask;
            }
            break;
        case Kind::kCombinePictures: {
            b.destPixels = s.result.data();
            b.destStride = s.Stride(s.layout.result);
            b.destPadding = s.layout.result;
            const Region* sources[3] = {&s.combineSource0, &s.combineSource1, &s.combineSource2};
            const int slot[3] = {variant == 1 ? 1 : 0, 1, variant == 1 ? 1 : 2};
            b.redPicture = sources[slot[0]]->data();
            b.greenPicture = sources[slot[1]]->data();
            b.bluePicture = sources[slot[2]]->data();
            b.sourceStride = s.Stride(s.layout.combineSources);
            break;
        }
    }
}

struct Range {
    int first, end;
};

// Every way of cutting rows 0..height-1 into consecutive ranges, one range
// for all rows and single rows among them; heights above 5 get those two
// and uneven ranges of 1, 2, 3, ... rows.
std::vector<std::vector<Range>> Splits(int height) {
    std::vector<std::vector<Range>> splits;
    if (height <= 5) {
        for (unsigned cuts = 0; cuts < (1u << (height - 1)); ++cuts) {
            std::vector<Range> split;
            int first = 0;
            for (int row = 1; row <= height; ++row) {
                if (row == height || (cuts >> (row - 1)) & 1u) {
                    split.push_back({first, row});
                    first = row;
                }
            }
            splits.push_back(split);
        }
        return splits;
    }
    splits.push_back({{0, height}});
    std::vector<Range> singles, uneven;
    for (int r = 0; r < height; ++r) singles.push_back({r, r + 1});
    for (int first = 0, size = 1; first < height; first += size, ++size)
        uneven.push_back({first, std::min(first + size, height)});
    splits.push_back(singles);
    splits.push_back(uneven);
    return splits;
}

std::string Describe(const std::vector<Range>& split) {
    std::ostringstream s;
    for (const Range& r : split) s << "[" << r.first << "," << r.end << ")";
    return s.str();
}

// Runs the worker over the ranges, last range first (the runner promises
// no order).  The number of rows it counted.
Word RunRanges(RowWorker worker, Job* job, const std::vector<Range>& split) {
    for (auto it = split.rbegin(); it != split.rend(); ++it) {
        RowRange range{it->first, it->end, job->block()};
        EXPECT_EQ(worker(&range), 0);
    }
    return job->block()->rowsDone;
}

struct Param {
    SimdLevel level;
    const WorkerKind* kind;
};

void PrintTo(const Param& p, std::ostream* os) { *os << tarn::SimdLevelName(p.level) << " " << p.kind->name; }

std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (SimdLevel level : tarn::kSimdLevels)
        for (const WorkerKind& k : kWorkerKinds) params.push_back({level, &k});
    return params;
}

class RowWorkersTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const Param& p = GetParam();
        if (static_cast<int>(p.level) > static_cast<int>(tarn::ProcessorSimdLevel()))
            GTEST_SKIP() << "this processor has no " << tarn::SimdLevelName(p.level);
        const RowWorkerSet* set = tarn::RowWorkersAt(p.level);
        if (!set) GTEST_SKIP() << "this build has no " << tarn::SimdLevelName(p.level) << " workers";
        fast_ = set->*(p.kind->member);
        plain_ = tarn::RowWorkersAt(SimdLevel::kPlain)->*(p.kind->member);
    }

    // Each variant over each split of the rows against one plain run over
    // all of them; and a run over the rows between the first and the last
    // alone, against the plain set over the same rows.
    void Check(int width, int height, const Layout& layout, int misalign, std::uint32_t seed) {
        const WorkerKind& k = *GetParam().kind;
        const Scene start(k.kind, width, height, layout, seed, misalign);
        const std::vector<std::vector<Range>> splits = Splits(height);
        for (int variant = 0; variant < k.variants; ++variant) {
            SCOPED_TRACE(::testing::Message() << layout.name << " width " << width << " height " << height
                                              << " misalign " << misalign << " variant " << variant);
            Scene expected = start;
            Job job;
            Fill(expected, k, variant, &job);
            ASSERT_EQ(RunRanges(plain_, &job, {{0, height}}), height);
            for (const std::vector<Range>& split : splits) {
                Scene got = start;
                Fill(got, k, variant, &job);
                EXPECT_EQ(RunRanges(fast_, &job, split), height) << Describe(split);
                const std::string d = got.Difference(expected);
                EXPECT_EQ(d, "") << Describe(split);
                if (!d.empty()) return;
            }
            if (height > 2) {
                const std::vector<Range> middle = {{1, height - 1}};
                Scene plainMiddle = start, fastMiddle = start;
                Fill(plainMiddle, k, variant, &job);
                RunRanges(plain_, &job, middle);
                Fill(fastMiddle, k, variant, &job);
                EXPECT_EQ(RunRanges(fast_, &job, middle), height - 2);
                const std::string d = fastMiddle.Difference(plainMiddle);
                EXPECT_EQ(d, "") << "rows 1 to " << height - 2 << " alone";
                if (!d.empty()) return;
            }
        }
    }

    RowWorker fast_ = nullptr, plain_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Levels, RowWorkersTest, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& param) {
                             return std::string(tarn::SimdLevelName(param.param.level)) + "_" + param.param.kind->name;
                         });

// Every width to past a few blocks, so that each kernel meets every
// remainder, on four rows (eight splits, three kinds of join).
TEST_P(RowWorkersTest, EveryNarrowWidthInEveryLayout) {
    for (const Layout& layout : kLayouts)
        for (int width = 1; width <= 70; ++width) {
            Check(width, 4, layout, -1, static_cast<std::uint32_t>(width));
            if (HasFailure()) return;
        }
}

TEST_P(RowWorkersTest, WideRows) {
    const int widths[] = {127, 129, 1000, 4099};
    for (const Layout& layout : kLayouts)
        for (int width : widths) {
            Check(width, 3, layout, -1, static_cast<std::uint32_t>(width));
            if (HasFailure()) return;
        }
}

TEST_P(RowWorkersTest, ManyRowsInUnevenRanges) {
    for (const Layout& layout : kLayouts) {
        Check(33, 23, layout, -1, 5);
        Check(5, 40, layout, -1, 6);
        if (HasFailure()) return;
    }
}

// All buffers at each distance from a 16-byte (and 64-byte) boundary.
TEST_P(RowWorkersTest, EveryAlignment) {
    for (int misalign = 0; misalign < 16; ++misalign) {
        Check(37, 3, kLayouts[0], misalign, 7);
        Check(100, 3, kLayouts[1], misalign, 8);
        if (HasFailure()) return;
    }
}

// Jobs that write more plane bytes than the caches hold, where extraction
// streams its planes: three planes with and without the alpha plane, and
// the alpha plane alone, in one range and in two; buffers on 64-byte
// boundaries (plane rows then start at every distance from one, the width
// being odd) and at odd addresses.
TEST_P(RowWorkersTest, ExtractionLargeEnoughToStream) {
    const WorkerKind& k = *GetParam().kind;
    if (k.kind != Kind::kExtractToChannels) GTEST_SKIP() << "only extraction to planes streams";
    const int width = 1283, height = 4400;  // 3 planes: 16.9 MB, past 16 MiB
    for (int misalign : {0, -1}) {
        const Scene start(k.kind, width, height, kLayouts[1], 11, misalign);
        for (int variant : {7, 15, 8}) {
            SCOPED_TRACE(::testing::Message() << "misalign " << misalign << " variant " << variant);
            Scene expected = start, got = start;
            Job job;
            Fill(expected, k, variant, &job);
            ASSERT_EQ(RunRanges(plain_, &job, {{0, height}}), height);
            Fill(got, k, variant, &job);
            EXPECT_EQ(RunRanges(fast_, &job, {{0, 1001}, {1001, height}}), height);
            EXPECT_EQ(got.Difference(expected), "");
        }
    }
}

// Width 0 writes nothing and still counts every row.
TEST_P(RowWorkersTest, EmptyRowsAreCounted) {
    const WorkerKind& k = *GetParam().kind;
    Scene s(k.kind, 0, 4, kLayouts[1], 3, -1);
    for (int variant = 0; variant < k.variants; ++variant) {
        Job job;
        Fill(s, k, variant, &job);
        EXPECT_EQ(RunRanges(fast_, &job, {{0, 1}, {1, 4}}), 4);
        EXPECT_EQ(RunRanges(fast_, &job, {{2, 2}}), 4);
    }
}

// A worker that counts a whole range at its end: the plain one, run on a
// copy of the block so that its own counting goes elsewhere.  What
// RowsDoneGrowsRowByRow must catch.
RowWorker gCountedAtEndWorker = nullptr;
std::int32_t CountsAtEnd(RowRange* range) {
    WorkBlock copy = *range->block;
    RowRange own{range->first, range->end, &copy};
    gCountedAtEndWorker(&own);
    __atomic_fetch_add(&range->block->rowsDone, range->end - range->first, __ATOMIC_RELEASE);
    return 0;
}

// Rows done grows row by row while a range is worked on, not only at its
// end: a runner may show progress from it, or watch it.  Seen without
// racing threads: the block lies inside the memory the worker reads, its
// rows-done word where pixel 0 of row kProbeRow is read from, so that the
// worker copies the count as it stands when it reads that row into what
// it writes.  The count starts at 0xFFFF: the byte read (the blue byte,
// or for picture sources their byte 2) is 0xFF or 0 while nothing has been
// counted and changes with the first rows counted.
TEST_P(RowWorkersTest, RowsDoneGrowsRowByRow) {
    const WorkerKind& k = *GetParam().kind;
    constexpr int kHeight = 64, kProbeRow = 40;
    constexpr Word kStart = 0xFFFF;
    const bool pictureSources = k.kind == Kind::kCombinePictures;
    const std::uint8_t untouched = pictureSources ? 0x00 : 0xFF;
    gCountedAtEndWorker = plain_;
    for (const Layout& layout : {kLayouts[0], kLayouts[1]})
        for (const int width : {16, 300}) {
            SCOPED_TRACE(::testing::Message() << layout.name << " width " << width);
            Scene s(k.kind, width, kHeight, layout, 11, 0);
            Job job;
            // Every plane, picture or slot there is, and for extraction the mask.
            Fill(s, k, k.kind == Kind::kExtractToChannels ? 15 : k.kind == Kind::kExtractToPictures ? 7 : 0, &job);
            // Where pixel 0 of the probe row is read from, and where its byte
            // lands.
            std::uint8_t* read = nullptr;
            const std::uint8_t* written = nullptr;
            switch (k.kind) {
                case Kind::kExtractToChannels:
                    read = s.source.data() + kProbeRow * s.Stride(layout.source);
                    written = s.blue.data() + kProbeRow * width;
                    break;
                case Kind::kExtractToPictures:
                    read = s.source.data() + kProbeRow * s.Stride(layout.source);
                    written = s.bluePicture.data() + kProbeRow * s.Stride(layout.pictures);
                    break;
                case Kind::kCombineChannels:
                case Kind::kCombineChannelsAlpha:
                    read = s.blue.data() + kProbeRow * width;
                    written = s.result.data() + kProbeRow * s.Stride(layout.result);
                    break;
                case Kind::kCombinePictures:
                    read = s.combineSource2.data() + kProbeRow * s.Stride(layout.combineSources);
                    written = s.result.data() + kProbeRow * s.Stride(layout.result);
                    break;
            }
            void* const place = read - offsetof(WorkBlock, rowsDone);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(place) % alignof(WorkBlock), 0u);
            for (const RowWorker worker : {fast_, &CountsAtEnd}) {
                WorkBlock* const inside = new (place) WorkBlock(*job.block());
                inside->rowsDone = kStart;
                RowRange range{0, kHeight, inside};
                worker(&range);
                EXPECT_EQ(inside->rowsDone, kStart + kHeight);
                if (worker == fast_) {
                    EXPECT_NE(*written, untouched) << "no row was counted before row " << kProbeRow << " was read";
                } else {
                    ASSERT_EQ(*written, untouched) << "the probe sees rows counted at a range's end";
                }
            }
        }
}

// The workers the methods hand to the runner, the chosen set's, give the
// plain set's bytes.
TEST(RowWorkersChoice, TheMethodsWorkersMatchThePlainLoops) {
    for (const WorkerKind& k : kWorkerKinds) {
        SCOPED_TRACE(k.name);
        const RowWorker plain = tarn::RowWorkersAt(SimdLevel::kPlain)->*(k.member);
        const Scene start(k.kind, 45, 5, kLayouts[2], 9, -1);
        for (int variant = 0; variant < k.variants; ++variant) {
            Scene expected = start, got = start;
            Job job;
            Fill(expected, k, variant, &job);
            RunRanges(plain, &job, {{0, 5}});
            Fill(got, k, variant, &job);
            EXPECT_EQ(RunRanges(tarn::ChosenRowWorkers().*(k.member), &job, {{0, 2}, {2, 5}}), 5);
            EXPECT_EQ(got.Difference(expected), "") << "variant " << variant;
        }
    }
}

TEST(RowWorkersChoice, TheMethodsRunTheHighestLevelThisBuildHas) {
    const SimdLevel processor = tarn::ProcessorSimdLevel();
    SimdLevel expected = SimdLevel::kPlain;
    for (SimdLevel level : tarn::kSimdLevels)
        if (static_cast<int>(level) <= static_cast<int>(processor) && tarn::RowWorkersAt(level)) expected = level;
    EXPECT_EQ(tarn::ChosenSimdLevel(), expected);
    EXPECT_EQ(&tarn::ChosenRowWorkers(), tarn::RowWorkersAt(expected));
    EXPECT_NE(tarn::RowWorkersAt(SimdLevel::kPlain), nullptr);
    std::printf("processor offers %s; the workers run at %s\n", tarn::SimdLevelName(processor),
                tarn::SimdLevelName(tarn::ChosenSimdLevel()));
}

}  // namespace
}  // namespace tarntest
