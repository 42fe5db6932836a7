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

// Four pixels from p in the low half and four from p + 64 in the high
// half: four such vectors, from p, p + 16, p + 32 and p + 48, hold pixels
// 0 to 15 of 32 in their low halves and 16 to 31 in their high ones, so
// that what is gathered within the halves comes out in order.
inline __m256i Load4And4(const Byte* p) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + 64), 1);
}

// Shuffle of four pixels (in each half) putting their red, green, blue
// and byte 3 each into one 32-bit word, in that order turned `turn` words
// to the left: turn 0 gives red x4, green x4, blue x4, byte 3 x4; turn 1
// byte 3 x4, red x4, green x4, blue x4.
template <int turn>
inline __m256i TurnedChannelOrder() noexcept {
    constexpr char c[4] = {2, 1, 0, 3};  // red, green, blue, byte 3 of a pixel
    constexpr char w0 = c[(4 - turn) % 4], w1 = c[(5 - turn) % 4], w2 = c[(6 - turn) % 4], w3 = c[(7 - turn) % 4];
    return InBothHalves(_mm_setr_epi8(w0, w0 + 4, w0 + 8, w0 + 12, w1, w1 + 4, w1 + 8, w1 + 12, w2, w2 + 4, w2 + 8,
                                      w2 + 12, w3, w3 + 4, w3 + 8, w3 + 12));
}

// Shuffle of four mask pixels (in each half) putting their levels (bytes
// 1) into word `at`, the other words zero.
template <int at>
inline __m256i LevelsAt() noexcept {
    constexpr char z = kZeroByte;
    constexpr char w[4][4] = {{at == 0 ? 1 : z, at == 0 ? 5 : z, at == 0 ? 9 : z, at == 0 ? 13 : z},
                              {at == 1 ? 1 : z, at == 1 ? 5 : z, at == 1 ? 9 : z, at == 1 ? 13 : z},
                              {at == 2 ? 1 : z, at == 2 ? 5 : z, at == 2 ? 9 : z, at == 2 ? 13 : z},
                              {at == 3 ? 1 : z, at == 3 ? 5 : z, at == 3 ? 9 : z, at == 3 ? 13 : z}};
    return InBothHalves(_mm_setr_epi8(w[0][0], w[0][1], w[0][2], w[0][3], w[1][0], w[1][1], w[1][2], w[1][3], w[2][0],
                                      w[2][1], w[2][2], w[2][3], w[3][0], w[3][1], w[3][2], w[3][3]));
}

// Words 0 to 3 of each half from a, b, c and d in turn (word k from the
// k-th).
inline __m256i Diagonal(__m256i a, __m256i b, __m256i c, __m256i d) noexcept {
    return _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x22), _mm256_blend_epi32(c, d, 0x88), 0xCC);
}

struct Avx2Lanes {
    // 32 pixels.  Each vector of four and four pixels has its channels
    // gathered into words turned by its place, so that word k of the k-th
    // vector holds red: red is their diagonal, green and blue diagonals
    // turned back.  Blends instead of unpacks: they leave the shuffle
    // unit to the byte shuffles.
    static Planes256 Split32(const Byte* s) noexcept {
        const __m256i w0 = _mm256_shuffle_epi8(Load4And4(s), TurnedChannelOrder<0>());
        const __m256i w1 = _mm256_shuffle_epi8(Load4And4(s + 16), TurnedChannelOrder<1>());
        const __m256i w2 = _mm256_shuffle_epi8(Load4And4(s + 32), TurnedChannelOrder<2>());
        const __m256i w3 = _mm256_shuffle_epi8(Load4And4(s + 48), TurnedChannelOrder<3>());
        // Green: word 0 from w3, 1 from w0, ...; blue: word 0 from w2, ...
        return {Diagonal(w0, w1, w2, w3), _mm256_shuffle_epi32(Diagonal(w3, w0, w1, w2), _MM_SHUFFLE(0, 3, 2, 1)),
                _mm256_shuffle_epi32(Diagonal(w2, w3, w0, w1), _MM_SHUFFLE(1, 0, 3, 2))};
    }
    // Byte 1 of 32 mask pixels: the k-th vector of four and four pixels
    // gives its levels to word k.
    static __m256i Level32(const Byte* m) noexcept {
        return Diagonal(_mm256_shuffle_epi8(Load4And4(m), LevelsAt<0>()),
                        _mm256_shuffle_epi8(Load4And4(m + 16), LevelsAt<1>()),
                        _mm256_shuffle_epi8(Load4And4(m + 32), LevelsAt<2>()),
                        _mm256_shuffle_epi8(Load4And4(m + 48), LevelsAt<3>()));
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
    using StreamingPlanes = StreamedPlanes<kAhead>;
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
