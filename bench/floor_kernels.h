// The floor kernels (floors.h), written once over a level's vector
// operations V and the store kind:
//
//   using T;                        a vector
//   kBytes;                         its size, 16 or 32
//   T    Load(const Byte*);
//   void Store(Byte*, T);           plain
//   void Stream(Byte*, T);          streaming (aligned)
//   T    Xor(T, T);
//   T    Keep3(T d, T x);           byte 3 of each 32-bit pixel from d, bytes 0 to 2 from x
//   void Fence();                   after streaming stores
//
// Everything goes one cache line (64 bytes) of a plane or picture at a
// time, as the workers store, and each line loaded is used by a store.
//
// Included by one file per level, compiled with that level's instructions;
// internal linkage throughout, so that the levels' copies never mix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bench/floors.h"

namespace tarnbench {
namespace {

using Byte = std::uint8_t;
using Index = std::ptrdiff_t;

inline Byte* PlaneBytes(tarn::REALobject plane) {
    return static_cast<Byte*>(static_cast<tarn::HostArrayWords*>(plane)->storage);
}

inline void RowDone(tarn::WorkBlock* block) {
    std::atomic_ref<tarn::Word>(block->rowsDone).fetch_add(1, std::memory_order_release);
}

// Every field of the block is read into a local before the loops: stores
// through byte pointers could alias the block, and a reload in the inner
// loop is an instruction in the way of the memory accesses.
template <class V, bool kStreaming, Index kAhead>
struct FloorKernels {
    using T = typename V::T;
    static constexpr Index kLine = 64;
    static constexpr int kN = kLine / V::kBytes;  // vectors in a line
    static constexpr Index kV = V::kBytes;

    // Each stream asked for kAhead bytes ahead, once a line, unless kAhead is 0:
    // the processor's own prefetching can lag behind several streams at
    // once, above all a result that is read as well as written.  The
    // address may lie past a buffer's end, where a prefetch is dropped; it
    // is formed as a number because such a pointer could not be.
    template <int kWrite = 0>
    static void Ahead(const Byte* p) {
        if constexpr (kAhead > 0) {
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + kAhead;
            __builtin_prefetch(reinterpret_cast<const void*>(at), kWrite, 3);
        }
    }

    static void Put(Byte* p, T v) {
        if constexpr (kStreaming) V::Stream(p, v);
        else V::Store(p, v);
    }
    // A result line read and written back with byte 3 kept.
    static void KeepLine(Byte* d, const T* x) {
        Ahead<1>(d);
#pragma GCC unroll 4
        for (int k = 0; k < kN; ++k) Put(d + k * kV, V::Keep3(V::Load(d + k * kV), x[k]));
    }
    static void End() {
        if constexpr (kStreaming) V::Fence();
    }

    // Four source lines into one line of each plane; with a mask, four mask
    // lines into one line of the alpha plane.
    template <bool kAlpha>
    static void ExtractRows(tarn::WorkBlock* b, Index first, Index end) {
        const Index width = b->width, sourceStride = b->sourceStride, maskStride = b->secondStride;
        const Byte* const source = b->sourcePixels;
        const Byte* const mask = b->maskPixels;
        Byte* const red = PlaneBytes(b->redPlane);
        Byte* const green = PlaneBytes(b->greenPlane);
        Byte* const blue = PlaneBytes(b->bluePlane);
        Byte* const alpha = kAlpha ? PlaneBytes(b->alphaPlane) : nullptr;
        for (Index r = first; r < end; ++r) {
            const Byte* s = source + r * sourceStride;
            const Byte* m = kAlpha ? mask + r * maskStride : nullptr;
            Byte* pr = red + r * width;
            Byte* pg = green + r * width;
            Byte* pb = blue + r * width;
            Byte* pa = kAlpha ? alpha + r * width : nullptr;
            for (Index c = 0; c < width; c += kLine, s += 4 * kLine, pr += kLine, pg += kLine, pb += kLine) {
                T v[4 * kN];
#pragma GCC unroll 4
                for (int l = 0; l < 4; ++l) Ahead(s + l * kLine);
#pragma GCC unroll 16
                for (int k = 0; k < 4 * kN; ++k) v[k] = V::Load(s + k * kV);
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) Put(pr + k * kV, V::Xor(v[k], v[3 * kN + k]));
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) Put(pg + k * kV, v[kN + k]);
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) Put(pb + k * kV, v[2 * kN + k]);
                if constexpr (kAlpha) {
#pragma GCC unroll 4
                    for (int l = 0; l < 4; ++l) Ahead(m + l * kLine);
#pragma GCC unroll 16
                    for (int k = 0; k < 4 * kN; ++k) v[k] = V::Load(m + k * kV);
#pragma GCC unroll 4
                    for (int k = 0; k < kN; ++k)
                        Put(pa + k * kV, V::Xor(V::Xor(v[k], v[kN + k]), V::Xor(v[2 * kN + k], v[3 * kN + k])));
                    m += 4 * kLine;
                    pa += kLine;
                }
            }
            RowDone(b);
        }
    }
    static std::int32_t ExtractToChannels(tarn::RowRange* range) noexcept {
        if (range->block->maskPixels) ExtractRows<true>(range->block, range->first, range->end);
        else ExtractRows<false>(range->block, range->first, range->end);
        End();
        return 0;
    }

    // One source line into one line of each grey picture, each read and
    // written back with byte 3 kept.
    static std::int32_t ExtractToPictures(tarn::RowRange* range) noexcept {
        tarn::WorkBlock* const b = range->block;
        const Index rowBytes = 4 * static_cast<Index>(b->width), sourceStride = b->sourceStride,
                    greyStride = b->secondStride;
        const Byte* const source = b->sourcePixels;
        Byte* const red = b->redPicture;
        Byte* const green = b->greenPicture;
        Byte* const blue = b->bluePicture;
        for (Index r = range->first, end = range->end; r < end; ++r) {
            const Byte* s = source + r * sourceStride;
            Byte* gr = red + r * greyStride;
            Byte* gg = green + r * greyStride;
            Byte* gb = blue + r * greyStride;
            for (Index c = 0; c < rowBytes; c += kLine, s += kLine, gr += kLine, gg += kLine, gb += kLine) {
                T v[kN];
                Ahead(s);
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) v[k] = V::Load(s + k * kV);
                KeepLine(gr, v);
                KeepLine(gg, v);
                KeepLine(gb, v);
            }
            RowDone(b);
        }
        End();
        return 0;
    }

    // One line of each plane into four result lines (and one alpha line
    // into four mask lines), byte 3 kept.
    template <bool kAlpha>
    static std::int32_t CombinePlanes(tarn::RowRange* range) noexcept {
        tarn::WorkBlock* const b = range->block;
        const Index width = b->width, destStride = b->destStride, maskStride = b->secondStride;
        const Byte* const red = PlaneBytes(b->redPlane);
        const Byte* const green = PlaneBytes(b->greenPlane);
        const Byte* const blue = PlaneBytes(b->bluePlane);
        const Byte* const alpha = kAlpha ? PlaneBytes(b->alphaPlane) : nullptr;
        Byte* const dest = b->destPixels;
        Byte* const mask = b->maskPixels;
        for (Index r = range->first, end = range->end; r < end; ++r) {
            Byte* d = dest + r * destStride;
            Byte* m = kAlpha ? mask + r * maskStride : nullptr;
            const Byte* pr = red + r * width;
            const Byte* pg = green + r * width;
            const Byte* pb = blue + r * width;
            const Byte* pa = kAlpha ? alpha + r * width : nullptr;
            for (Index c = 0; c < width; c += kLine, d += 4 * kLine, pr += kLine, pg += kLine, pb += kLine) {
                T x[4 * kN];
                Ahead(pr);
                Ahead(pg);
                Ahead(pb);
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k) {
                    x[k] = V::Load(pr + k * kV);
                    x[kN + k] = V::Load(pg + k * kV);
                    x[2 * kN + k] = V::Load(pb + k * kV);
                    x[3 * kN + k] = V::Xor(x[k], V::Xor(x[kN + k], x[2 * kN + k]));
                }
#pragma GCC unroll 4
                for (int l = 0; l < 4; ++l) KeepLine(d + l * kLine, x + l * kN);
                if constexpr (kAlpha) {
                    T a[kN];
                    Ahead(pa);
#pragma GCC unroll 4
                    for (int k = 0; k < kN; ++k) a[k] = V::Load(pa + k * kV);
#pragma GCC unroll 4
                    for (int l = 0; l < 4; ++l) KeepLine(m + l * kLine, a);
                    m += 4 * kLine;
                    pa += kLine;
                }
            }
            RowDone(b);
        }
        End();
        return 0;
    }

    // One line of each source picture into one result line, byte 3 kept.
    static std::int32_t CombinePictures(tarn::RowRange* range) noexcept {
        tarn::WorkBlock* const b = range->block;
        const Index rowBytes = 4 * static_cast<Index>(b->width), sourceStride = b->sourceStride,
                    destStride = b->destStride;
        const Byte* const red = b->redPicture;
        const Byte* const green = b->greenPicture;
        const Byte* const blue = b->bluePicture;
        Byte* const dest = b->destPixels;
        for (Index r = range->first, end = range->end; r < end; ++r) {
            const Byte* sr = red + r * sourceStride;
            const Byte* sg = green + r * sourceStride;
            const Byte* sb = blue + r * sourceStride;
            Byte* d = dest + r * destStride;
            for (Index c = 0; c < rowBytes; c += kLine, sr += kLine, sg += kLine, sb += kLine, d += kLine) {
                T x[kN];
                Ahead(sr);
                Ahead(sg);
                Ahead(sb);
#pragma GCC unroll 4
                for (int k = 0; k < kN; ++k)
                    x[k] = V::Xor(V::Load(sr + k * kV), V::Xor(V::Load(sg + k * kV), V::Load(sb + k * kV)));
                KeepLine(d, x);
            }
            RowDone(b);
        }
        End();
        return 0;
    }

    static constexpr FloorSet kSet = {&ExtractToChannels, &ExtractToPictures, &CombinePlanes<false>,
                                      &CombinePlanes<true>, &CombinePictures};
};

}  // namespace
}  // namespace tarnbench
