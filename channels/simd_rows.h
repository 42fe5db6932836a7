// How the fast row workers walk a range: the same for every instruction
// level, which only supplies the kernels that turn a block of pixels around
// (the K parameter, see simd_kernels.h).
//
// Included by each level's own file and compiled there with that level's
// instructions, so everything here has internal linkage: no copy of a
// function built for one level can stand in for another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/plugin_abi.h"
#include "channels/row_workers.h"

namespace tarn {
namespace {

using Index = std::ptrdiff_t;
using Byte = std::uint8_t;

constexpr Index kPixelBytes = 4;  // every picture the workers see, masks too

// Element storage of a plane's array, or null for no plane.
inline Byte* PlaneStorage(REALobject plane) noexcept {
    return plane ? static_cast<Byte*>(static_cast<HostArrayWords*>(plane)->storage) : nullptr;
}

// p + offset, keeping "no picture" as null.
inline Byte* At(Byte* p, Index offset) noexcept { return p ? p + offset : nullptr; }

// Release order, as the plain loops: a runner that watches the count sees
// the rows' bytes.  The builtin rather than std::atomic_ref keeps this file
// free of library templates that another file might instantiate too.
inline void AddRowsDone(WorkBlock* block, Index rows) noexcept {
    __atomic_fetch_add(&block->rowsDone, static_cast<Word>(rows), __ATOMIC_RELEASE);
}

// Rows with nothing to write still count, one by one.
inline void CountRows(WorkBlock* block, Index rows) noexcept {
    for (Index k = 0; k < rows; ++k) AddRowsDone(block, 1);
}

// Rows first .. end-1 whose pixels lie back to back in every picture read
// and written: done as runs of whole rows (`run`(row, rows) does that many
// from that row on as one run of pixels), each run one row long, or as few
// rows as make a kernel block of kBlock pixels when rows are narrower.
// After each run its rows are counted, one by one.
template <Index kBlock, class RunFn>
inline void JoinedRows(WorkBlock* block, Index first, Index end, Index width, RunFn run) noexcept {
    const Index rowsPerRun = width >= kBlock ? 1 : (kBlock + width - 1) / width;
    for (Index r = first; r < end; r += rowsPerRun) {
        const Index rows = end - r < rowsPerRun ? end - r : rowsPerRun;
        run(r, rows);
        CountRows(block, rows);
    }
}

// Asks for the cache line `ahead` bytes past p.  The address may lie past
// the picture's end, where a prefetch is dropped; it is formed as a number
// because such a pointer could not be.
inline void Prefetch(const Byte* p, Index ahead) noexcept {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(ahead);
    __builtin_prefetch(reinterpret_cast<const void*>(at), 0, 3);
}

// Pixels 0 .. n-1 of a run: whole blocks, then whole steps, then the rest
// as one more step that ends at pixel n and so goes over pixels already
// done.  Doing a pixel again stores the same bytes again: the kernels read
// the sources, which nothing writes, and byte 3 of the pixels they write,
// which they store back as it was; and the pixels done again are this
// range's own.  Runs shorter than a step go pixel by pixel.
template <Index kBlock, Index kStep, class BlockFn, class StepFn, class PixelFn>
inline void Run(Index n, BlockFn block, StepFn step, PixelFn pixel) noexcept {
    static_assert(kBlock % kStep == 0);
    if (n < kStep) {
        for (Index c = 0; c < n; ++c) pixel(c);
        return;
    }
    Index c = 0;
    for (; c + kBlock <= n; c += kBlock) block(c);
    for (; c + kStep <= n; c += kStep) step(c);
    if (c < n) step(n - kStep);
}

// --- extraction ---------------------------------------------------------------

// n source pixels into plane elements i .. i+n-1 of the planes not null.
template <class K>
inline void PlanesRun(const Byte* s, Byte* red, Byte* green, Byte* blue, Index i, Index n) noexcept {
    Run<K::kPlanesBlock, K::kPlanesStep>(
        n,
        [&](Index c) { K::Planes(s + c * kPixelBytes, At(red, i + c), At(green, i + c), At(blue, i + c)); },
        [&](Index c) { K::PlanesStep(s + c * kPixelBytes, At(red, i + c), At(green, i + c), At(blue, i + c)); },
        [&](Index c) {
            const Byte* p = s + c * kPixelBytes;
            if (red) red[i + c] = p[2];
            if (green) green[i + c] = p[1];
            if (blue) blue[i + c] = p[0];
        });
}

// n mask pixels (m is the first pixel, not its byte 1) into alpha elements
// i .. i+n-1.
template <class K>
inline void AlphaRun(const Byte* m, Byte* alpha, Index i, Index n) noexcept {
    Run<K::kAlphaBlock, K::kAlphaStep>(
        n, [&](Index c) { K::Alpha(m + c * kPixelBytes, alpha + i + c); },
        [&](Index c) { K::AlphaStep(m + c * kPixelBytes, alpha + i + c); },
        [&](Index c) { alpha[i + c] = m[c * kPixelBytes + 1]; });
}

// Both at once, block by block: the source and the mask are read side by
// side, which keeps more of both streams in flight than a row of one and
// then a row of the other.
template <class K>
inline void PlanesAlphaRun(const Byte* s, const Byte* m, Byte* red, Byte* green, Byte* blue, Byte* alpha,
                           Index i, Index n) noexcept {
    static_assert(K::kPlanesBlock % K::kAlphaBlock == 0 && K::kPlanesStep == K::kAlphaStep);
    Run<K::kPlanesBlock, K::kPlanesStep>(
        n,
        [&](Index c) {
            K::Planes(s + c * kPixelBytes, At(red, i + c), At(green, i + c), At(blue, i + c));
            for (Index a = c; a < c + K::kPlanesBlock; a += K::kAlphaBlock)
                K::Alpha(m + a * kPixelBytes, alpha + i + a);
        },
        [&](Index c) {
            K::PlanesStep(s + c * kPixelBytes, At(red, i + c), At(green, i + c), At(blue, i + c));
            K::AlphaStep(m + c * kPixelBytes, alpha + i + c);
        },
        [&](Index c) {
            const Byte* p = s + c * kPixelBytes;
            if (red) red[i + c] = p[2];
            if (green) green[i + c] = p[1];
            if (blue) blue[i + c] = p[0];
            alpha[i + c] = m[c * kPixelBytes + 1];
        });
}

// The rows' pixels from plane element i on: n of them in the source and, if
// alpha is not null, in the mask.
template <class K>
inline void ChannelsRun(const Byte* s, const Byte* m, Byte* red, Byte* green, Byte* blue, Byte* alpha, Index i,
                        Index n) noexcept {
    if (!alpha) PlanesRun<K>(s, red, green, blue, i, n);
    else if (red || green || blue) PlanesAlphaRun<K>(s, m, red, green, blue, alpha, i, n);
    else AlphaRun<K>(m, alpha, i, n);
}

template <class K>
std::int32_t ExtractToChannels(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    if (b->bytesPerPixel != kPixelBytes) return ExtractToChannelsRowsPlain(range);
    const Index first = range->first, end = range->end;
    if (first >= end) return 0;
    const Index width = b->width;
    Byte* const red = PlaneStorage(b->redPlane);
    Byte* const green = PlaneStorage(b->greenPlane);
    Byte* const blue = PlaneStorage(b->bluePlane);
    Byte* const alpha = b->maskPixels ? PlaneStorage(b->alphaPlane) : nullptr;
    const bool colour = red || green || blue;
    const Index maskStride = b->secondStride;
    const Byte* s = b->sourcePixels + first * b->sourceStride;

    if (!colour && !alpha) {
        CountRows(b, end - first);
        return 0;
    }
    // The planes have no padding; when neither do the pictures read, rows
    // are joined.  The mask pointer is formed only when there is a mask to
    // read.
    auto maskRow = [&](Index r) -> const Byte* { return alpha ? b->maskPixels + r * maskStride : nullptr; };
    if ((!colour || b->sourcePadding == 0) && (!alpha || maskStride == width * kPixelBytes)) {
        JoinedRows<K::kPlanesBlock>(b, first, end, width, [&](Index r, Index rows) {
            ChannelsRun<K>(s + (r - first) * width * kPixelBytes, maskRow(r), red, green, blue, alpha, r * width,
                           rows * width);
        });
        return 0;
    }
    const Index sourceStep = width * kPixelBytes + b->sourcePadding;
    for (Index r = first; r < end; ++r, s += sourceStep) {
        ChannelsRun<K>(s, maskRow(r), red, green, blue, alpha, r * width, width);
        AddRowsDone(b, 1);
    }
    return 0;
}

// n source pixels into n pixels of each grey picture not null.
template <class K>
inline void GreyRun(const Byte* s, Byte* red, Byte* green, Byte* blue, Index n) noexcept {
    Run<K::kGreyBlock, K::kGreyStep>(
        n,
        [&](Index c) {
            const Index o = c * kPixelBytes;
            K::Grey(s + o, At(red, o), At(green, o), At(blue, o));
        },
        [&](Index c) {
            const Index o = c * kPixelBytes;
            K::GreyStep(s + o, At(red, o), At(green, o), At(blue, o));
        },
        [&](Index c) {
            const Index o = c * kPixelBytes;
            if (red) red[o] = red[o + 1] = red[o + 2] = s[o + 2];
            if (green) green[o] = green[o + 1] = green[o + 2] = s[o + 1];
            if (blue) blue[o] = blue[o + 1] = blue[o + 2] = s[o];
        });
}

template <class K>
std::int32_t ExtractToPictures(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    if (b->bytesPerPixel != kPixelBytes) return ExtractToPicturesRowsPlain(range);
    const Index first = range->first, end = range->end;
    if (first >= end) return 0;
    const Index width = b->width;
    const Index firstPicture = first * b->secondStride;
    Byte* red = At(b->redPicture, firstPicture);
    Byte* green = At(b->greenPicture, firstPicture);
    Byte* blue = At(b->bluePicture, firstPicture);
    const Byte* s = b->sourcePixels + first * b->sourceStride;
    if (!red && !green && !blue) {
        CountRows(b, end - first);
        return 0;
    }
    if (b->sourcePadding == 0 && b->destPadding == 0) {
        JoinedRows<K::kGreyBlock>(b, first, end, width, [&](Index r, Index rows) {
            const Index o = (r - first) * width * kPixelBytes;
            GreyRun<K>(s + o, At(red, o), At(green, o), At(blue, o), rows * width);
        });
        return 0;
    }
    const Index sourceStep = width * kPixelBytes + b->sourcePadding;
    const Index pictureStep = width * kPixelBytes + b->destPadding;
    for (Index r = first; r < end; ++r) {
        GreyRun<K>(s, red, green, blue, width);
        s += sourceStep;
        red = At(red, pictureStep);
        green = At(green, pictureStep);
        blue = At(blue, pictureStep);
        AddRowsDone(b, 1);
    }
    return 0;
}

// --- combination --------------------------------------------------------------

// How far ahead of the pixels being written the result is asked for.  The
// result is read (for byte 3) as well as written, and the processor's own
// prefetching of that stream lags behind the three plane streams.
constexpr Index kCombineAhead = 1024;

// Plane elements i .. i+n-1 into n result pixels.
template <class K>
inline void CombineRun(const Byte* red, const Byte* green, const Byte* blue, Byte* d, Index i,
                       Index n) noexcept {
    Run<K::kCombineBlock, K::kCombineStep>(
        n,
        [&](Index c) {
            Byte* const p = d + c * kPixelBytes;
            for (Index ahead = kCombineAhead; ahead < kCombineAhead + K::kCombineBlock * kPixelBytes; ahead += 64)
                Prefetch(p, ahead);
            K::Combine(red + i + c, green + i + c, blue + i + c, p);
        },
        [&](Index c) { K::CombineStep(red + i + c, green + i + c, blue + i + c, d + c * kPixelBytes); },
        [&](Index c) {
            Byte* p = d + c * kPixelBytes;
            p[2] = red[i + c];
            p[1] = green[i + c];
            p[0] = blue[i + c];
        });
}

template <class K>
std::int32_t CombineChannels(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    if (b->bytesPerPixel != kPixelBytes) return CombineChannelsRowsPlain(range);
    const Index first = range->first, end = range->end;
    if (first >= end) return 0;
    const Index width = b->width;
    const Byte* const red = PlaneStorage(b->redPlane);
    const Byte* const green = PlaneStorage(b->greenPlane);
    const Byte* const blue = PlaneStorage(b->bluePlane);
    Byte* d = b->destPixels + first * b->destStride;
    if (b->destPadding == 0) {
        JoinedRows<K::kCombineBlock>(b, first, end, width, [&](Index r, Index rows) {
            CombineRun<K>(red, green, blue, d + (r - first) * width * kPixelBytes, r * width, rows * width);
        });
        return 0;
    }
    const Index destStep = width * kPixelBytes + b->destPadding;
    for (Index r = first; r < end; ++r, d += destStep) {
        CombineRun<K>(red, green, blue, d, r * width, width);
        AddRowsDone(b, 1);
    }
    return 0;
}

template <class K>
inline void CombineAlphaRun(const Byte* red, const Byte* green, const Byte* blue, const Byte* alpha,
                            Byte* d, Byte* m, Index i, Index n) noexcept {
    Run<K::kCombineAlphaBlock, K::kCombineAlphaStep>(
        n,
        [&](Index c) {
            K::CombineAlpha(red + i + c, green + i + c, blue + i + c, alpha + i + c, d + c * kPixelBytes,
                            m + c * kPixelBytes);
        },
        [&](Index c) {
            K::CombineAlphaStep(red + i + c, green + i + c, blue + i + c, alpha + i + c,
                                d + c * kPixelBytes, m + c * kPixelBytes);
        },
        [&](Index c) {
            Byte* p = d + c * kPixelBytes;
            p[2] = red[i + c];
            p[1] = green[i + c];
            p[0] = blue[i + c];
            Byte* q = m + c * kPixelBytes;
            q[0] = q[1] = q[2] = alpha[i + c];
        });
}

template <class K>
std::int32_t CombineChannelsAlpha(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    if (b->bytesPerPixel != kPixelBytes) return CombineChannelsAlphaRowsPlain(range);
    const Index first = range->first, end = range->end;
    if (first >= end) return 0;
    const Index width = b->width;
    const Byte* const red = PlaneStorage(b->redPlane);
    const Byte* const green = PlaneStorage(b->greenPlane);
    const Byte* const blue = PlaneStorage(b->bluePlane);
    const Byte* const alpha = PlaneStorage(b->alphaPlane);
    Byte* d = b->destPixels + first * b->destStride;
    Byte* m = b->maskPixels + first * b->secondStride;
    if (b->destPadding == 0 && b->maskPadding == 0) {
        JoinedRows<K::kCombineAlphaBlock>(b, first, end, width, [&](Index r, Index rows) {
            const Index o = (r - first) * width * kPixelBytes;
            CombineAlphaRun<K>(red, green, blue, alpha, d + o, m + o, r * width, rows * width);
        });
        return 0;
    }
    const Index destStep = width * kPixelBytes + b->destPadding;
    const Index maskStep = width * kPixelBytes + b->maskPadding;
    for (Index r = first; r < end; ++r, d += destStep, m += maskStep) {
        CombineAlphaRun<K>(red, green, blue, alpha, d, m, r * width, width);
        AddRowsDone(b, 1);
    }
    return 0;
}

// n pixels of each source (at their first byte) into n result pixels.
template <class K>
inline void PicturesRun(const Byte* red, const Byte* green, const Byte* blue, Byte* d, Index n) noexcept {
    Run<K::kPicturesBlock, K::kPicturesStep>(
        n,
        [&](Index c) {
            const Index o = c * kPixelBytes;
            K::Pictures(red + o, green + o, blue + o, d + o);
        },
        [&](Index c) {
            const Index o = c * kPixelBytes;
            K::PicturesStep(red + o, green + o, blue + o, d + o);
        },
        [&](Index c) {
            const Index o = c * kPixelBytes;
            d[o + 2] = red[o + 2];
            d[o + 1] = green[o + 2];
            d[o] = blue[o + 2];
        });
}

template <class K>
std::int32_t CombinePictures(RowRange* range) noexcept {
    WorkBlock* const b = range->block;
    if (b->bytesPerPixel != kPixelBytes) return CombinePicturesRowsPlain(range);
    const Index first = range->first, end = range->end;
    if (first >= end) return 0;
    const Index width = b->width, rowBytes = width * kPixelBytes;
    const Index stride = b->sourceStride;  // all three sources'
    Byte* d = b->destPixels + first * b->destStride;
    if (b->destPadding == 0 && stride == rowBytes) {
        JoinedRows<K::kPicturesBlock>(b, first, end, width, [&](Index r, Index rows) {
            const Index o = r * stride;
            PicturesRun<K>(b->redPicture + o, b->greenPicture + o, b->bluePicture + o,
                           d + (r - first) * rowBytes, rows * width);
        });
        return 0;
    }
    const Index destStep = rowBytes + b->destPadding;
    for (Index r = first; r < end; ++r, d += destStep) {
        const Index o = r * stride;
        PicturesRun<K>(b->redPicture + o, b->greenPicture + o, b->bluePicture + o, d, width);
        AddRowsDone(b, 1);
    }
    return 0;
}

// The five workers of one level.
template <class K>
constexpr RowWorkerSet kRowWorkersOf = {
    &ExtractToChannels<K>, &ExtractToPictures<K>, &CombineChannels<K>, &CombineChannelsAlpha<K>,
    &CombinePictures<K>,
};

}  // namespace
}  // namespace tarn
