// The SSSE3 kernel set: SSE2's 128-bit kernels over lanes that use the
// byte shuffle where SSE2 needs shifts, masks and packs (SSE2's own lanes
// stay for what the shuffle does not shorten).  Included by simd_ssse3.cpp,
// and by the AVX2 level, whose steps are these kernels.
#pragma once

#include <tmmintrin.h>

#include "channels/simd_sse2.h"

namespace tarn {
namespace {

constexpr char kZeroByte = static_cast<char>(0x80);  // shuffle index giving a zero byte

// Shuffle of four pixels putting byte `at` + 4k... of the source into
// bytes 0 to 2 of pixel k, byte 3 zero; `step` is the distance between the
// source bytes of pixels k and k + 1.
template <int at, int step>
inline __m128i TripleOrder() noexcept {
    constexpr char c0 = at, c1 = at + step, c2 = at + 2 * step, c3 = at + 3 * step;
    return _mm_setr_epi8(c0, c0, c0, kZeroByte, c1, c1, c1, kZeroByte, c2, c2, c2, kZeroByte, c3, c3, c3, kZeroByte);
}

// Shuffle of four pixels into red x4, green x4, blue x4, byte 3 x4.
inline __m128i ChannelOrder() noexcept { return _mm_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12, 3, 7, 11, 15); }

// Shuffle of four mask pixels putting their bytes 1 (the levels) into
// bytes 0 to 3, the rest zero.
inline __m128i LevelOrder() noexcept {
    return _mm_setr_epi8(1, 5, 9, 13, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte,
                         kZeroByte, kZeroByte, kZeroByte, kZeroByte, kZeroByte);
}

struct Ssse3Lanes : Sse2Lanes {
    // Each vector of four pixels to red x4, green x4, blue x4, byte 3 x4,
    // then the four vectors transposed as a 4 x 4 of 32-bit words.
    static Planes128 Split16(const Byte* s) noexcept {
        const __m128i order = ChannelOrder();
        const __m128i w0 = _mm_shuffle_epi8(Load128(s), order), w1 = _mm_shuffle_epi8(Load128(s + 16), order);
        const __m128i w2 = _mm_shuffle_epi8(Load128(s + 32), order), w3 = _mm_shuffle_epi8(Load128(s + 48), order);
        const __m128i rg01 = _mm_unpacklo_epi32(w0, w1), rg23 = _mm_unpacklo_epi32(w2, w3);
        const __m128i bx01 = _mm_unpackhi_epi32(w0, w1), bx23 = _mm_unpackhi_epi32(w2, w3);
        return {_mm_unpacklo_epi64(rg01, rg23), _mm_unpackhi_epi64(rg01, rg23), _mm_unpacklo_epi64(bx01, bx23)};
    }
    static __m128i Level16(const Byte* m) noexcept {
        const __m128i order = LevelOrder();
        const __m128i l01 = _mm_unpacklo_epi32(_mm_shuffle_epi8(Load128(m), order),
                                               _mm_shuffle_epi8(Load128(m + 16), order));
        const __m128i l23 = _mm_unpacklo_epi32(_mm_shuffle_epi8(Load128(m + 32), order),
                                               _mm_shuffle_epi8(Load128(m + 48), order));
        return _mm_unpacklo_epi64(l01, l23);
    }
    template <int channel>
    static __m128i Grey4(__m128i v) noexcept {
        return _mm_shuffle_epi8(v, TripleOrder<channel, 4>());
    }
    static Quad128 Spread16(const Byte* a) noexcept {
        const __m128i alpha = Load128(a);
        return {_mm_shuffle_epi8(alpha, TripleOrder<0, 1>()), _mm_shuffle_epi8(alpha, TripleOrder<4, 1>()),
                _mm_shuffle_epi8(alpha, TripleOrder<8, 1>()), _mm_shuffle_epi8(alpha, TripleOrder<12, 1>())};
    }
};

using Ssse3Kernels = Kernels128<Ssse3Lanes>;

}  // namespace
}  // namespace tarn
