// The AVX2 kernel set: the SSSE3 kernels twice as wide, 256 bits, in
// blocks of their own; the steps of a run stay the SSSE3 ones.  Included by
// simd_avx2.cpp alone.
#pragma once

#include <immintrin.h>

#include "channels/simd_ssse3.h"

namespace tarn {
namespace {

inline __m256i Load256(const Byte* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store256(Byte* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Whole 32-byte lanes, for planes 32-byte aligned at the block.
inline void Stream256(Byte* p, __m256i v) noexcept { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
inline void Store256KeepingByte3(Byte* d, __m256i bgr) noexcept {
    Store256(d, _mm256_or_si256(_mm256_and_si256(Load256(d), _mm256_set1_epi32(static_cast<int>(0xFF000000u))),
                                bgr));
}
// The same 16 bytes in both halves, for shuffles that stay within a half.
inline __m256i InBothHalves(__m128i v) noexcept { return _mm256_broadcastsi128_si256(v); }

struct Planes256 {
    __m256i red, green, blue;
};
// 32 pixels, or 128 bytes.
struct Quad256 {
    __m256i v0, v1, v2, v3;
};

struct Avx2Lanes {
    // 32 pixels.  As the SSSE3 split, within each 128-bit half; the halves
    // then hold alternate groups of four, which one permutation puts back
    // in order.
    static Planes256 Split32(const Byte* s) noexcept {
        const __m256i order = InBothHalves(ChannelOrder());
        const __m256i w0 = _mm256_shuffle_epi8(Load256(s), order), w1 = _mm256_shuffle_epi8(Load256(s + 32), order);
        const __m256i w2 = _mm256_shuffle_epi8(Load256(s + 64), order);
        const __m256i w3 = _mm256_shuffle_epi8(Load256(s + 96), order);
        const __m256i rg01 = _mm256_unpacklo_epi32(w0, w1), rg23 = _mm256_unpacklo_epi32(w2, w3);
        const __m256i bx01 = _mm256_unpackhi_epi32(w0, w1), bx23 = _mm256_unpackhi_epi32(w2, w3);
        const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        return {_mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(rg01, rg23), inOrder),
                _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(rg01, rg23), inOrder),
                _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(bx01, bx23), inOrder)};
    }
    static __m256i Level32(const Byte* m) noexcept {
        const __m256i order = InBothHalves(LevelOrder());
        const __m256i l01 = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(Load256(m), order),
                                                  _mm256_shuffle_epi8(Load256(m + 32), order));
        const __m256i l23 = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(Load256(m + 64), order),
                                                  _mm256_shuffle_epi8(Load256(m + 96), order));
        return _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(l01, l23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    template <int channel>
    static __m256i Grey8(__m256i v) noexcept {
        return _mm256_shuffle_epi8(v, InBothHalves(TripleOrder<channel, 4>()));
    }
    // 32 bytes of each plane into 32 pixels.  The byte and word unpacks
    // work within halves, so each plane's 4-byte groups are first put in
    // the order 0 2 4 6 | 1 3 5 7: then the unpacks give pixels 0-7, 8-15,
    // 16-23 and 24-31 in order.
    static Quad256 Merge32(const Byte* r, const Byte* g, const Byte* b) noexcept {
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7), zero = _mm256_setzero_si256();
        const __m256i red = _mm256_permutevar8x32_epi32(Load256(r), order);
        const __m256i green = _mm256_permutevar8x32_epi32(Load256(g), order);
        const __m256i blue = _mm256_permutevar8x32_epi32(Load256(b), order);
        const __m256i bgLow = _mm256_unpacklo_epi8(blue, green), bgHigh = _mm256_unpackhi_epi8(blue, green);
        const __m256i r0Low = _mm256_unpacklo_epi8(red, zero), r0High = _mm256_unpackhi_epi8(red, zero);
        return {_mm256_unpacklo_epi16(bgLow, r0Low), _mm256_unpackhi_epi16(bgLow, r0Low),
                _mm256_unpacklo_epi16(bgHigh, r0High), _mm256_unpackhi_epi16(bgHigh, r0High)};
    }
    // 32 alpha bytes to bytes 0 to 2 of 32 mask pixels: the halves of a
    // vector of 8 pixels take their four bytes each from a copy of 16.
    static Quad256 Spread32(const Byte* a) noexcept {
        const __m256i first = _mm256_setr_m128i(TripleOrder<0, 1>(), TripleOrder<4, 1>());
        const __m256i second = _mm256_setr_m128i(TripleOrder<8, 1>(), TripleOrder<12, 1>());
        const __m256i low = InBothHalves(Load128(a)), high = InBothHalves(Load128(a + 16));
        return {_mm256_shuffle_epi8(low, first), _mm256_shuffle_epi8(low, second), _mm256_shuffle_epi8(high, first),
                _mm256_shuffle_epi8(high, second)};
    }
    static __m256i PickRed8(const Byte* r, const Byte* g, const Byte* b) noexcept {
        const __m256i red = _mm256_and_si256(Load256(r), _mm256_set1_epi32(0x00FF0000));
        const __m256i green = _mm256_and_si256(_mm256_srli_epi32(Load256(g), 8), _mm256_set1_epi32(0x0000FF00));
        const __m256i blue = _mm256_srli_epi32(_mm256_slli_epi32(Load256(b), 8), 24);
        return _mm256_or_si256(red, _mm256_or_si256(green, blue));
    }
};

// A kind of AVX2 run whose steps are the SSSE3 kernels of that kind.
template <class Narrow>
struct Ssse3Steps {
    static constexpr Index kStep = Narrow::kStep;
    template <class... Args>
    static void Step(Args... args) noexcept {
        StepKernel<Narrow>(args...);
    }
};

struct Avx2Kernels {
    using L = Avx2Lanes;

    struct Planes : Ssse3Steps<Ssse3Kernels::Planes> {
        static constexpr Index kBlock = 64;
        template <auto store = Store256>
        [[gnu::always_inline]] static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            const Planes256 p0 = L::Split32(s), p1 = L::Split32(s + 128);
            if (r) {
                store(r, p0.red);
                store(r + 32, p1.red);
            }
            if (g) {
                store(g, p0.green);
                store(g + 32, p1.green);
            }
            if (b) {
                store(b, p0.blue);
                store(b + 32, p1.blue);
            }
        }
    };
    // Asking for the source `ahead` bytes on.
    template <Index ahead>
    struct StreamedPlanes : Planes, StreamingRuns {
        [[gnu::always_inline]] static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchAhead<Planes::kBlock * kBytesPerPixel, ahead>(s);
            if (AllAligned<32>(r, g, b)) Planes::template Block<Stream256>(s, r, g, b);
            else Planes::Block(s, r, g, b);
        }
    };

    struct Alpha : Ssse3Steps<Ssse3Kernels::Alpha> {
        static constexpr Index kBlock = 32;
        [[gnu::always_inline]] static void Block(const Byte* m, Byte* a) noexcept { Store256(a, L::Level32(m)); }
    };
    template <Index ahead>
    struct StreamedAlpha : Alpha, StreamingRuns {
        [[gnu::always_inline]] static void Block(const Byte* m, Byte* a) noexcept {
            PrefetchAhead<Alpha::kBlock * kBytesPerPixel, ahead>(m);
            if (Aligned<32>(a)) Stream256(a, L::Level32(m));
            else Alpha::Block(m, a);
        }
    };
    using StreamingPlanes = StreamedPlanes<kSourceAhead>;
    using StreamingAlpha = StreamedAlpha<kAhead>;
    // The source and the mask read side by side.
    using StreamingPlanesBesideAlpha = StreamedPlanes<0>;
    using StreamingAlphaBesidePlanes = StreamedAlpha<0>;

    struct Grey : Ssse3Steps<Ssse3Kernels::Grey> {
        static constexpr Index kBlock = 16;
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchResults<kBlock * kBytesPerPixel>(r, g, b);
            const __m256i v0 = Load256(s), v1 = Load256(s + 32);
            if (r) {
                Store256KeepingByte3(r, L::Grey8<2>(v0));
                Store256KeepingByte3(r + 32, L::Grey8<2>(v1));
            }
            if (g) {
                Store256KeepingByte3(g, L::Grey8<1>(v0));
                Store256KeepingByte3(g + 32, L::Grey8<1>(v1));
            }
            if (b) {
                Store256KeepingByte3(b, L::Grey8<0>(v0));
                Store256KeepingByte3(b + 32, L::Grey8<0>(v1));
            }
        }
    };

    struct Combine : Ssse3Steps<Ssse3Kernels::Combine> {
        static constexpr Index kBlock = 32;
        static void Block(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            StoreQuad<Store256KeepingByte3>(d, L::Merge32(r, g, b));
        }
    };

    struct CombineAlpha : Ssse3Steps<Ssse3Kernels::CombineAlpha> {
        static constexpr Index kBlock = 32;
        static void Block(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d, Byte* m) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            PrefetchAhead<kBlock * kBytesPerPixel>(m);
            StoreQuad<Store256KeepingByte3>(d, L::Merge32(r, g, b));
            StoreQuad<Store256KeepingByte3>(m, L::Spread32(a));
        }
    };

    struct Pictures : Ssse3Steps<Ssse3Kernels::Pictures> {
        static constexpr Index kBlock = 16;
        static void Block(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
            PrefetchAhead<kBlock * kBytesPerPixel>(d);
            Store256KeepingByte3(d, L::PickRed8(r, g, b));
            Store256KeepingByte3(d + 32, L::PickRed8(r + 32, g + 32, b + 32));
        }
    };
};

}  // namespace
}  // namespace tarn
