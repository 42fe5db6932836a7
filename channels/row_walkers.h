// How the row workers walk a range of rows: one walker per job, the same
// for every kernel set (the K parameter: plain_kernels.h, simd_LEVEL.h),
// which only supplies what turns a block of pixels around.
//
// Each walker handles rows range->first to range->end - 1 and finds row r
// of a picture at its pixels + r * its stride, and plane element
// r * width + c for pixel c of row r.  Every method fills stride = row
// bytes + padding, so any split of the rows into ranges gives the same
// bytes.  A walker writes only the rows of its range, reads no more of the
// block than its 22 words and changes none of them but rows done,
// allocates nothing and calls nothing.  It returns 0.
//
// Rows done: 1 is added atomically after each row, with release order, so
// that a runner watching the count sees the rows' bytes and may show
// progress from it.
//
// Included by the file of each kernel set and compiled there with that
// set's instructions, so everything here has internal linkage, as in the
// kernel headers.
#pragma once

#include "binding/plugin_abi.h"
#include "channels/plain_kernels.h"
#include "channels/worker_set.h"

namespace tarn {
namespace {

// Element storage of a plane's array, or null for no plane.  Read here
// rather than through the binding, whose functions are not this file's.
inline Byte* PlaneBytes(REALobject plane) noexcept {
    return plane ? static_cast<Byte*>(static_cast<HostArrayWords*>(plane)->storage) : nullptr;
}

// p + offset, keeping "no picture" as null.
inline Byte* OffsetOrNull(Byte* p, Index offset) noexcept { return p ? p + offset : nullptr; }

// The rows of the range, each counted when done.  `run`(r, n) does n pixels
// from the start of row r on.  Where `joined`, the pictures and planes the
// job reads and writes have no row padding, so rows lie back to back: rows
// narrower than a kernel block of `block` pixels are then done as few rows
// at a time as make one, counted one by one after their run.  Otherwise a
// run is one row.
template <Index block, class RunFn>
inline void WalkRows(const RowRange* range, bool joined, RunFn run) noexcept {
    WorkBlock* const b = range->block;
    const Index width = b->width, end = range->end;
    const Index rowsPerRun = joined && width > 0 && width < block ? (block + width - 1) / width : 1;
    for (Index r = range->first; r < end; r += rowsPerRun) {
        const Index rows = end - r < rowsPerRun ? end - r : rowsPerRun;
        run(r, rows * width);
        for (Index k = 0; k < rows; ++k) __atomic_fetch_add(&b->rowsDone, Word{1}, __ATOMIC_RELEASE);
    }
}

// The kernels of a kind of run, as objects that `at` (below) calls.
template <class Kind>
struct BlockCall {
    template <class... Args>
    void operator()(Args... args) const noexcept {
        Kind::Block(args...);
    }
};
template <class Kind>
struct StepCall {
    template <class... Args>
    void operator()(Args... args) const noexcept {
        StepKernel<Kind>(args...);
    }
};

// Pixels 0 .. n-1 of a run: whole blocks, then whole steps, then the rest
// as one more step that ends at pixel n and so goes over pixels already
// done.  Doing a pixel again stores the same bytes again: the kernels read
// the sources, which nothing writes, and byte 3 of the pixels they write,
// which they store back as it was; and the pixels done again are this
// range's own.  Runs shorter than a step go pixel by pixel with the plain
// kernel of the kind, Pixel.  `at`(kernel, c) calls the kernel with the
// addresses of pixel c.
template <class Kind, class Pixel, class AtFn>
inline void Run(Index n, AtFn at) noexcept {
    static_assert(Kind::kBlock % Kind::kStep == 0 && Pixel::kBlock == 1);
    if (n < Kind::kStep) {
        for (Index c = 0; c < n; ++c) at(BlockCall<Pixel>{}, c);
        return;
    }
    Index c = 0;
    for (; c + Kind::kBlock <= n; c += Kind::kBlock) at(BlockCall<Kind>{}, c);
    for (; c + Kind::kStep <= n; c += Kind::kStep) at(StepCall<Kind>{}, c);
    if (c < n) at(StepCall<Kind>{}, n - Kind::kStep);
}

// What a kind of run needs done at the end of each run, before its rows
// are counted: a fence after streaming stores (simd_stores.h), or
// nothing.
template <class Kind>
inline void RunEnd() noexcept {
    if constexpr (requires { Kind::RunEnd(); }) Kind::RunEnd();
}

// Planes and alpha at once, block by block: the source and the mask are
// read side by side, which keeps more of both streams in flight than a row
// of one and then a row of the other.
template <class PlanesKind, class AlphaKind>
struct PlanesAndAlpha {
    static constexpr Index kBlock = PlanesKind::kBlock, kStep = PlanesKind::kStep;
    static_assert(kBlock % AlphaKind::kBlock == 0 && kStep == AlphaKind::kStep);
    [[gnu::always_inline]] static void Block(const Byte* s, const Byte* m, Byte* r, Byte* g, Byte* b, Byte* a) noexcept {
        PlanesKind::Block(s, r, g, b);
        for (Index k = 0; k < kBlock; k += AlphaKind::kBlock) AlphaKind::Block(m + k * kBytesPerPixel, a + k);
    }
    static void Step(const Byte* s, const Byte* m, Byte* r, Byte* g, Byte* b, Byte* a) noexcept {
        StepKernel<PlanesKind>(s, r, g, b);
        StepKernel<AlphaKind>(m, a);
    }
    static void RunEnd() noexcept {
        tarn::RunEnd<PlanesKind>();
        tarn::RunEnd<AlphaKind>();
    }
};

// Jobs that write more bytes of planes than this take a kernel set's
// streaming kinds where it has them: the planes would not stay in the
// caches anyway, and streaming stores write them without reading their
// lines first.  Smaller jobs keep their planes in the caches for whatever
// reads them next.
constexpr std::int64_t kStreamingPlaneBytes = std::int64_t{16} << 20;

template <class K>
concept HasStreamingPlanes = requires {
    typename K::StreamingPlanes;
    typename K::StreamingAlpha;
};

// --- the walkers ------------------------------------------------------------------

// Source into planes and alpha, with the kernels of these kinds: Planes
// for planes alone, Alpha for alpha alone, Both for both.
template <class Planes, class Alpha, class Both>
void ExtractRows(RowRange* range, Byte* red, Byte* green, Byte* blue, Byte* alpha) noexcept {
    const WorkBlock* const b = range->block;
    const Index width = b->width;
    const bool colour = red || green || blue;
    // The planes have no padding; the mask's is in its stride.
    const bool joined = (!colour || b->sourcePadding == 0) && (!alpha || b->secondStride == width * kBytesPerPixel);
    WalkRows<Planes::kBlock>(range, joined, [&](Index r, Index n) {
        const Byte* const s = b->sourcePixels + r * b->sourceStride;
        const Byte* const m = alpha ? b->maskPixels + r * b->secondStride : nullptr;
        Byte* const a = alpha ? alpha + r * width : nullptr;
        const Index i = r * width;
        if (!alpha) {
            Run<Planes, PlainKernels::Planes>(n, [&](auto kernel, Index c) {
                kernel(s + c * kBytesPerPixel, OffsetOrNull(red, i + c), OffsetOrNull(green, i + c), OffsetOrNull(blue, i + c));
            });
            RunEnd<Planes>();
        } else if (colour) {
            using PlainBoth = PlanesAndAlpha<PlainKernels::Planes, PlainKernels::Alpha>;
            Run<Both, PlainBoth>(n, [&](auto kernel, Index c) {
                const Index p = c * kBytesPerPixel;
                kernel(s + p, m + p, OffsetOrNull(red, i + c), OffsetOrNull(green, i + c), OffsetOrNull(blue, i + c), a + c);
            });
            RunEnd<Both>();
        } else {
            Run<Alpha, PlainKernels::Alpha>(n, [&](auto kernel, Index c) { kernel(m + c * kBytesPerPixel, a + c); });
            RunEnd<Alpha>();
        }
    });
}

template <class K>
std::int32_t ExtractToChannels(RowRange* range) noexcept {
    const WorkBlock* const b = range->block;
    Byte* const red = PlaneBytes(b->redPlane);
    Byte* const green = PlaneBytes(b->greenPlane);
    Byte* const blue = PlaneBytes(b->bluePlane);
    // The mask and the alpha plane are read only together.
    Byte* const alpha = b->maskPixels ? PlaneBytes(b->alphaPlane) : nullptr;
    if (!red && !green && !blue && !alpha) {
        WalkRows<1>(range, false, [](Index, Index) {});
        return 0;
    }
    if constexpr (HasStreamingPlanes<K>) {
        const int planes = (red != nullptr) + (green != nullptr) + (blue != nullptr) + (alpha != nullptr);
        if (std::int64_t{b->width} * b->height * planes > kStreamingPlaneBytes) {
            ExtractRows<typename K::StreamingPlanes, typename K::StreamingAlpha,
                        PlanesAndAlpha<typename K::StreamingPlanesBesideAlpha, typename K::StreamingAlphaBesidePlanes>>(
                range, red, green, blue, alpha);
            return 0;
        }
    }
    ExtractRows<typename K::Planes, typename K::Alpha, PlanesAndAlpha<typename K::Planes, typename K::Alpha>>(
        range, red, green, blue, alpha);
    return 0;
}

template <class K>
std::int32_t ExtractToPictures(RowRange* range) noexcept {
    const WorkBlock* const b = range->block;
    Byte* const red = b->redPicture;
    Byte* const green = b->greenPicture;
    Byte* const blue = b->bluePicture;
    if (!red && !green && !blue) {
        WalkRows<1>(range, false, [](Index, Index) {});
        return 0;
    }
    using Grey = typename K::Grey;
    WalkRows<Grey::kBlock>(range, b->sourcePadding == 0 && b->destPadding == 0, [&](Index r, Index n) {
        const Byte* const s = b->sourcePixels + r * b->sourceStride;
        const Index o = r * b->secondStride;
        Run<Grey, PlainKernels::Grey>(n, [&](auto kernel, Index c) {
            const Index p = c * kBytesPerPixel;
            kernel(s + p, OffsetOrNull(red, o + p), OffsetOrNull(green, o + p), OffsetOrNull(blue, o + p));
        });
    });
    return 0;
}

// The planes into the result and, with `withAlpha`, the alpha plane into
// the mask.  The mask's words are read only then.
template <class K, bool withAlpha>
std::int32_t CombineChannels(RowRange* range) noexcept {
    const WorkBlock* const b = range->block;
    const Index width = b->width;
    const Byte* const red = PlaneBytes(b->redPlane);
    const Byte* const green = PlaneBytes(b->greenPlane);
    const Byte* const blue = PlaneBytes(b->bluePlane);
    if constexpr (withAlpha) {
        const Byte* const alpha = PlaneBytes(b->alphaPlane);
        using Kind = typename K::CombineAlpha;
        WalkRows<Kind::kBlock>(range, b->destPadding == 0 && b->maskPadding == 0, [&](Index r, Index n) {
            Byte* const d = b->destPixels + r * b->destStride;
            Byte* const m = b->maskPixels + r * b->secondStride;
            const Index i = r * width;
            Run<Kind, PlainKernels::CombineAlpha>(n, [&](auto kernel, Index c) {
                const Index p = c * kBytesPerPixel;
                kernel(red + i + c, green + i + c, blue + i + c, alpha + i + c, d + p, m + p);
            });
        });
    } else {
        using Kind = typename K::Combine;
        WalkRows<Kind::kBlock>(range, b->destPadding == 0, [&](Index r, Index n) {
            Byte* const d = b->destPixels + r * b->destStride;
            const Index i = r * width;
            Run<Kind, PlainKernels::Combine>(n, [&](auto kernel, Index c) {
                kernel(red + i + c, green + i + c, blue + i + c, d + c * kBytesPerPixel);
            });
        });
    }
    return 0;
}

// The three sources have one stride, the source stride.
template <class K>
std::int32_t CombinePictures(RowRange* range) noexcept {
    const WorkBlock* const b = range->block;
    const Index stride = b->sourceStride;
    using Kind = typename K::Pictures;
    WalkRows<Kind::kBlock>(range, b->destPadding == 0 && stride == b->width * kBytesPerPixel, [&](Index r, Index n) {
        const Byte* const red = b->redPicture + r * stride;
        const Byte* const green = b->greenPicture + r * stride;
        const Byte* const blue = b->bluePicture + r * stride;
        Byte* const d = b->destPixels + r * b->destStride;
        Run<Kind, PlainKernels::Pictures>(n, [&](auto kernel, Index c) {
            const Index p = c * kBytesPerPixel;
            kernel(red + p, green + p, blue + p, d + p);
        });
    });
    return 0;
}

// The five workers of a kernel set.
template <class K>
constexpr RowWorkerSet kRowWorkersOf = {
    &ExtractToChannels<K>, &ExtractToPictures<K>, &CombineChannels<K, false>, &CombineChannels<K, true>,
    &CombinePictures<K>,
};

}  // namespace
}  // namespace tarn
