// The SSE2 kernel set, and the 128-bit kernels written once over a
// level's lanes: the few ways of taking 16 pixels apart or putting them
// together.  SSE2 does them with shifts, masks and packs; simd_ssse3.h
// replaces some by its byte shuffle and takes the same kernels.  Included
// by simd_sse2.cpp, and by the SSSE3 level, which reuses the lanes it does
// not replace and the 128-bit kernels.
#pragma once

#include <emmintrin.h>

#include "channels/simd_stores.h"

namespace tarn {
namespace {

struct Planes128 {
    __m128i red, green, blue;
};

// --- SSE2 lanes --------------------------------------------------------------------

struct Sse2Lanes {
    // 16 pixels into 16 bytes of each channel.  Even and odd bytes apart
    // first (blue and red, green and byte 3, as words), then apart again.
    static Planes128 Split16(const Byte* s) noexcept {
        const __m128i low = _mm_set1_epi16(0x00FF);
        const __m128i v0 = Load128(s), v1 = Load128(s + 16), v2 = Load128(s + 32), v3 = Load128(s + 48);
        const __m128i br01 = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
        const __m128i br23 = _mm_packus_epi16(_mm_and_si128(v2, low), _mm_and_si128(v3, low));
        const __m128i gx01 = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        const __m128i gx23 = _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
        return {_mm_packus_epi16(_mm_srli_epi16(br01, 8), _mm_srli_epi16(br23, 8)),
                _mm_packus_epi16(_mm_and_si128(gx01, low), _mm_and_si128(gx23, low)),
                _mm_packus_epi16(_mm_and_si128(br01, low), _mm_and_si128(br23, low))};
    }

    // Byte 1 of 16 mask pixels.
    static __m128i Level16(const Byte* m) noexcept {
        const __m128i low = _mm_set1_epi16(0x00FF);
        const __m128i l01 = _mm_packus_epi16(_mm_srli_epi16(Load128(m), 8), _mm_srli_epi16(Load128(m + 16), 8));
        const __m128i l23 =
            _mm_packus_epi16(_mm_srli_epi16(Load128(m + 32), 8), _mm_srli_epi16(Load128(m + 48), 8));
        return _mm_packus_epi16(_mm_and_si128(l01, low), _mm_and_si128(l23, low));
    }

    // Byte `channel` (2 red, 1 green, 0 blue) of four pixels into their
    // bytes 0 to 2, byte 3 zero.
    template <int channel>
    static __m128i Grey4(__m128i v) noexcept {
        const __m128i t = _mm_and_si128(v, _mm_set1_epi32(0xFF << (8 * channel)));
        static_assert(channel >= 0 && channel <= 2);
        if constexpr (channel == 2)
            return _mm_or_si128(t, _mm_or_si128(_mm_srli_epi32(t, 8), _mm_srli_epi32(t, 16)));
        else if constexpr (channel == 1)
            return _mm_or_si128(t, _mm_or_si128(_mm_slli_epi32(t, 8), _mm_srli_epi32(t, 8)));
        else
            return _mm_or_si128(t, _mm_or_si128(_mm_slli_epi32(t, 8), _mm_slli_epi32(t, 16)));
    }

    // 16 bytes of each plane into 16 pixels, byte 3 zero.
    static Quad128 Merge16(const Byte* r, const Byte* g, const Byte* b) noexcept {
        const __m128i red = Load128(r), green = Load128(g), blue = Load128(b), zero = _mm_setzero_si128();
        const __m128i bgLow = _mm_unpacklo_epi8(blue, green), bgHigh = _mm_unpackhi_epi8(blue, green);
        const __m128i r0Low = _mm_unpacklo_epi8(red, zero), r0High = _mm_unpackhi_epi8(red, zero);
        return {_mm_unpacklo_epi16(bgLow, r0Low), _mm_unpackhi_epi16(bgLow, r0Low),
                _mm_unpacklo_epi16(bgHigh, r0High), _mm_unpackhi_epi16(bgHigh, r0High)};
    }

    // 16 alpha bytes, each into bytes 0 to 2 of its pixel, byte 3 zero.
    static Quad128 Spread16(const Byte* a) noexcept {
        const __m128i alpha = Load128(a), bgr = _mm_set1_epi32(0x00FFFFFF);
        const __m128i low = _mm_unpacklo_epi8(alpha, alpha), high = _mm_unpackhi_epi8(alpha, alpha);
        return {_mm_and_si128(_mm_unpacklo_epi16(low, low), bgr), _mm_and_si128(_mm_unpackhi_epi16(low, low), bgr),
                _mm_and_si128(_mm_unpacklo_epi16(high, high), bgr),
                _mm_and_si128(_mm_unpackhi_epi16(high, high), bgr)};
    }

    // Byte 2 of four pixels of each source, moved to byte 2 (red), 1
    // (green) or 0 (blue) of four result pixels, byte 3 zero.
    static __m128i PickRed4(const Byte* r, const Byte* g, const Byte* b) noexcept {
        const __m128i red = _mm_and_si128(Load128(r), _mm_set1_epi32(0x00FF0000));
        const __m128i green = _mm_and_si128(_mm_srli_epi32(Load128(g), 8), _mm_set1_epi32(0x0000FF00));
        const __m128i blue = _mm_srli_epi32(_mm_slli_epi32(Load128(b), 8), 24);
        return _mm_or_si128(red, _mm_or_si128(green, blue));
    }
};

// --- the 128-bit kernels, over the lanes L of SSE2 or SSSE3 ----------------------

template <class L>
struct Kernels128 {
    // The block splits 64 pixels before it stores 64 bytes to each plane in
    // turn.
    struct Planes {
        static constexpr Index kBlock = 64, kStep = 16;
        template <auto store = Store128>
        [[gnu::always_inline]] static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            const Planes128 p0 = L::Split16(s), p1 = L::Split16(s + 64), p2 = L::Split16(s + 128),
                            p3 = L::Split16(s + 192);
            if (r) StoreQuad<store>(r, Quad128{p0.red, p1.red, p2.red, p3.red});
            if (g) StoreQuad<store>(g, Quad128{p0.green, p1.green, p2.green, p3.green});
            if (b) StoreQuad<store>(b, Quad128{p0.blue, p1.blue, p2.blue, p3.blue});
        }
        static void Step(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            const Planes128 p = L::Split16(s);
            if (r) Store128(r, p.red);
            if (g) Store128(g, p.green);
            if (b) Store128(b, p.blue);
        }
    };
    // Asking for the source `ahead` bytes on.
    template <Index ahead>
    struct StreamedPlanes : Planes, StreamingRuns {
        [[gnu::always_inline]] static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchAhead<Planes::kBlock * kBytesPerPixel, ahead>(s);
            if (AllAligned(r, g, b)) Planes::template Block<Stream128>(s, r, g, b);
            else Planes::Block(s, r, g, b);
        }
    };

    struct Alpha {
        static constexpr Index kBlock = 16, kStep = 16;
        [[gnu::always_inline]] static void Block(const Byte* m, Byte* a) noexcept { Store128(a, L::Level16(m)); }
    };
    template <Index ahead>
    struct StreamedAlpha : Alpha, StreamingRuns {
        [[gnu::always_inline]] static void Block(const Byte* m, Byte* a) noexcept {
            PrefetchAhead<Alpha::kBlock * kBytesPerPixel, ahead>(m);
            if (Aligned16(a)) Stream128(a, L::Level16(m));
            else Alpha::Block(m, a);
        }
    };
    using StreamingPlanes = StreamedPlanes<kSourceAhead>;
    using StreamingAlpha = StreamedAlpha<kAhead>;
    // The source and the mask read side by side.
    using StreamingPlanesBesideAlpha = StreamedPlanes<0>;
    using StreamingAlphaBesidePlanes = StreamedAlpha<0>;

    // 16 pixels to each grey picture in turn.
    struct Grey {
        static constexpr Index kBlock = 16, kStep = 4;
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchResults<kBlock * kBytesPerPixel>(r, g, b);
            const __m128i v0 = Load128(s), v1 = Load128(s + 16), v2 = Load128(s + 32), v3 = Load128(s + 48);
            if (r) StoreQuad<Store128KeepingByte3>(r, Quad128{L::template Grey4<2>(v0), L::template Grey4<2>(v1),
                                                               L::template Grey4<2>(v2), L::template Grey4<2>(v3)});
            if (g) StoreQuad<Store128KeepingByte3>(g, Quad128{L::template Grey4<1>(v0), L::template Grey4<1>(v1),
                                                               L::template Grey4<1>(v2), L::template Grey4<1>(v3)});
            if (b) StoreQuad<Store128KeepingByte3>(b, Quad128{L::template Grey4<0>(v0), L::template Grey4<0>(v1),
                                                               L::template Grey4<0>(v2), L::template Grey4<0>(v3)});
        }
        static void Step(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            const __m128i v = Load128(s);
            if (r) Store128KeepingByte3(r, L::template Grey4<2>(v));
            if (g) Store128KeepingByte3(g, L::template Grey4<1>(v));
            if (b) Store128KeepingByte3(b, L::template Grey4<0>(v));
        }
    };

    // 16 pixels, 64 bytes of the result.
    struct Combine {
        static constexpr Index kBlock = 16, kStep = 16;
        static void Block(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            StoreQuad<Store128KeepingByte3>(d, L::Merge16(r, g, b));
        }
    };

    // The same, and the alpha plane into the mask: 64 bytes of the result,
    // then 64 of the mask.
    struct CombineAlpha {
        static constexpr Index kBlock = 16, kStep = 16;
        static void Block(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d, Byte* m) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            PrefetchAhead<kBlock * kBytesPerPixel>(m);
            StoreQuad<Store128KeepingByte3>(d, L::Merge16(r, g, b));
            StoreQuad<Store128KeepingByte3>(m, L::Spread16(a));
        }
    };

    // 16 pixels, 64 bytes of the result.
    struct Pictures {
        static constexpr Index kBlock = 16, kStep = 4;
        static void Block(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            StoreQuad<Store128KeepingByte3>(d, Quad128{L::PickRed4(r, g, b), L::PickRed4(r + 16, g + 16, b + 16),
                                                       L::PickRed4(r + 32, g + 32, b + 32),
                                                       L::PickRed4(r + 48, g + 48, b + 48)});
        }
        static void Step(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
            Store128KeepingByte3(d, L::PickRed4(r, g, b));
        }
    };
};

using Sse2Kernels = Kernels128<Sse2Lanes>;

}  // namespace
}  // namespace tarn
