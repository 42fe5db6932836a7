// The kernels of the fast row workers: each turns one block of pixels
// around, for the row walkers of simd_rows.h.  A level's kernels are a
// struct of static functions; a level that adds nothing for a kernel takes
// the one below it by inheritance.
//
// Sizes are in pixels (4 bytes in a picture, 1 in a plane).  "Block"
// kernels do the bulk, "Step" kernels the end of a run and runs shorter
// than a block; a step divides its block.
//
// Bytes a worker must leave alone stay alone: byte 3 of a pixel written
// (result, mask, grey picture) is loaded and stored back unchanged with the
// new bytes 0 to 2.  Nobody else writes the pixels of a worker's rows while
// it runs, so that stores exactly the bytes the plain loops leave.
//
// Stores go to one picture or plane 64 bytes (a cache line) at a time
// before the next: interleaving short stores to three or four destinations
// makes the time swing with where the destinations happen to lie.  All
// stores are ordinary ones: a streaming store cannot leave byte 3 in place,
// so the line has to be read anyway, and a streaming store after a read of
// the same line costs more than the ordinary store.
//
// Written out without loops and with shuffle patterns as template
// arguments, so that every pattern is a constant and every vector stays in
// a register, whatever the compiler's unrolling.
//
// Included by one file per level, compiled with that level's instructions
// (the compiler says which by __SSSE3__ and __AVX2__); internal linkage
// throughout, as for simd_rows.h.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace tarn {
namespace {

using Byte = std::uint8_t;

// --- 128-bit helpers ---------------------------------------------------------

inline __m128i Load128(const Byte* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(Byte* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four pixels at d: bytes 0 to 2 from bgr (whose byte 3 is 0), byte 3 as it
// was.
inline void Store128KeepingByte3(Byte* d, __m128i bgr) noexcept {
    Store128(d, _mm_or_si128(_mm_and_si128(Load128(d), _mm_set1_epi32(static_cast<int>(0xFF000000u))), bgr));
}

// Four vectors: 64 bytes of one plane, or 16 pixels.
struct Quad128 {
    __m128i v0, v1, v2, v3;
};

inline void Store(Byte* d, const Quad128& q) noexcept {
    Store128(d, q.v0);
    Store128(d + 16, q.v1);
    Store128(d + 32, q.v2);
    Store128(d + 48, q.v3);
}
inline void StoreKeepingByte3(Byte* d, const Quad128& q) noexcept {
    Store128KeepingByte3(d, q.v0);
    Store128KeepingByte3(d + 16, q.v1);
    Store128KeepingByte3(d + 32, q.v2);
    Store128KeepingByte3(d + 48, q.v3);
}

struct Planes128 {
    __m128i red, green, blue;
};

// --- SSE2 ------------------------------------------------------------------------

struct Sse2Kernels {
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

    // --- the kernels the walkers call ---
    //
    // Templates on L, the level whose helpers they use (Split16 and the
    // like), so that a level above can run the same kernel with its own
    // helpers: Ssse3Kernels::Planes is Planes<Ssse3Kernels>.

    // Extraction to planes.  The block splits 64 pixels before it stores
    // 64 bytes to each plane in turn.
    static constexpr std::ptrdiff_t kPlanesBlock = 64, kPlanesStep = 16;
    template <class L = Sse2Kernels>
    static void Planes(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const Planes128 p0 = L::Split16(s), p1 = L::Split16(s + 64), p2 = L::Split16(s + 128),
                        p3 = L::Split16(s + 192);
        if (r) Store(r, {p0.red, p1.red, p2.red, p3.red});
        if (g) Store(g, {p0.green, p1.green, p2.green, p3.green});
        if (b) Store(b, {p0.blue, p1.blue, p2.blue, p3.blue});
    }
    template <class L = Sse2Kernels>
    static void PlanesStep(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const Planes128 p = L::Split16(s);
        if (r) Store128(r, p.red);
        if (g) Store128(g, p.green);
        if (b) Store128(b, p.blue);
    }

    static constexpr std::ptrdiff_t kAlphaBlock = 16, kAlphaStep = 16;
    template <class L = Sse2Kernels>
    static void Alpha(const Byte* m, Byte* a) noexcept {
        Store128(a, L::Level16(m));
    }
    template <class L = Sse2Kernels>
    static void AlphaStep(const Byte* m, Byte* a) noexcept {
        Store128(a, L::Level16(m));
    }

    // Extraction to grey pictures: 16 pixels to each picture in turn.
    static constexpr std::ptrdiff_t kGreyBlock = 16, kGreyStep = 4;
    template <class L = Sse2Kernels>
    static void Grey(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const __m128i v0 = Load128(s), v1 = Load128(s + 16), v2 = Load128(s + 32), v3 = Load128(s + 48);
        if (r) StoreKeepingByte3(r, {L::template Grey4<2>(v0), L::template Grey4<2>(v1), L::template Grey4<2>(v2),
                                       L::template Grey4<2>(v3)});
        if (g) StoreKeepingByte3(g, {L::template Grey4<1>(v0), L::template Grey4<1>(v1), L::template Grey4<1>(v2),
                                       L::template Grey4<1>(v3)});
        if (b) StoreKeepingByte3(b, {L::template Grey4<0>(v0), L::template Grey4<0>(v1), L::template Grey4<0>(v2),
                                       L::template Grey4<0>(v3)});
    }
    template <class L = Sse2Kernels>
    static void GreyStep(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const __m128i v = Load128(s);
        if (r) Store128KeepingByte3(r, L::template Grey4<2>(v));
        if (g) Store128KeepingByte3(g, L::template Grey4<1>(v));
        if (b) Store128KeepingByte3(b, L::template Grey4<0>(v));
    }

    // Combination of planes: 16 pixels, 64 bytes of the result.
    static constexpr std::ptrdiff_t kCombineBlock = 16, kCombineStep = 16;
    template <class L = Sse2Kernels>
    static void Combine(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        StoreKeepingByte3(d, Merge16(r, g, b));
    }
    template <class L = Sse2Kernels>
    static void CombineStep(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        StoreKeepingByte3(d, Merge16(r, g, b));
    }

    // The same, and the alpha plane into the mask: 64 bytes of the result,
    // then 64 of the mask.
    static constexpr std::ptrdiff_t kCombineAlphaBlock = 16, kCombineAlphaStep = 16;
    template <class L = Sse2Kernels>
    static void CombineAlpha(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d,
                             Byte* m) noexcept {
        StoreKeepingByte3(d, Merge16(r, g, b));
        StoreKeepingByte3(m, L::Spread16(a));
    }
    template <class L = Sse2Kernels>
    static void CombineAlphaStep(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d,
                                 Byte* m) noexcept {
        CombineAlpha<L>(r, g, b, a, d, m);
    }

    // Combination of pictures: 16 pixels, 64 bytes of the result.
    static constexpr std::ptrdiff_t kPicturesBlock = 16, kPicturesStep = 4;
    template <class L = Sse2Kernels>
    static void Pictures(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        StoreKeepingByte3(d, {PickRed4(r, g, b), PickRed4(r + 16, g + 16, b + 16), PickRed4(r + 32, g + 32, b + 32),
                                PickRed4(r + 48, g + 48, b + 48)});
    }
    template <class L = Sse2Kernels>
    static void PicturesStep(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        Store128KeepingByte3(d, PickRed4(r, g, b));
    }
};

// --- SSSE3: byte shuffles where SSE2 needs shifts, masks and packs ---------------

#if defined(__SSSE3__)
constexpr char kZ = static_cast<char>(0x80);  // shuffle index giving a zero byte

// Shuffle of four pixels putting byte `at` + 4k... of the source into
// bytes 0 to 2 of pixel k, byte 3 zero; `step` is the distance between the
// source bytes of pixels k and k + 1.
template <int at, int step>
inline __m128i TripleOrder() noexcept {
    constexpr char c0 = at, c1 = at + step, c2 = at + 2 * step, c3 = at + 3 * step;
    return _mm_setr_epi8(c0, c0, c0, kZ, c1, c1, c1, kZ, c2, c2, c2, kZ, c3, c3, c3, kZ);
}

struct Ssse3Kernels : Sse2Kernels {
    // Each vector of four pixels to red x4, green x4, blue x4, byte 3 x4,
    // then the four vectors transposed as a 4 x 4 of 32-bit words.
    static Planes128 Split16(const Byte* s) noexcept {
        const __m128i order = _mm_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12, 3, 7, 11, 15);
        const __m128i w0 = _mm_shuffle_epi8(Load128(s), order), w1 = _mm_shuffle_epi8(Load128(s + 16), order);
        const __m128i w2 = _mm_shuffle_epi8(Load128(s + 32), order), w3 = _mm_shuffle_epi8(Load128(s + 48), order);
        const __m128i rg01 = _mm_unpacklo_epi32(w0, w1), rg23 = _mm_unpacklo_epi32(w2, w3);
        const __m128i bx01 = _mm_unpackhi_epi32(w0, w1), bx23 = _mm_unpackhi_epi32(w2, w3);
        return {_mm_unpacklo_epi64(rg01, rg23), _mm_unpackhi_epi64(rg01, rg23), _mm_unpacklo_epi64(bx01, bx23)};
    }
    static __m128i Level16(const Byte* m) noexcept {
        const __m128i order = _mm_setr_epi8(1, 5, 9, 13, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ);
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

    static void Planes(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        Sse2Kernels::Planes<Ssse3Kernels>(s, r, g, b);
    }
    static void PlanesStep(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        Sse2Kernels::PlanesStep<Ssse3Kernels>(s, r, g, b);
    }
    static void Alpha(const Byte* m, Byte* a) noexcept { Sse2Kernels::Alpha<Ssse3Kernels>(m, a); }
    static void AlphaStep(const Byte* m, Byte* a) noexcept { Sse2Kernels::AlphaStep<Ssse3Kernels>(m, a); }
    static void Grey(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept { Sse2Kernels::Grey<Ssse3Kernels>(s, r, g, b); }
    static void GreyStep(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        Sse2Kernels::GreyStep<Ssse3Kernels>(s, r, g, b);
    }
    static void CombineAlpha(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d,
                             Byte* m) noexcept {
        Sse2Kernels::CombineAlpha<Ssse3Kernels>(r, g, b, a, d, m);
    }
    static void CombineAlphaStep(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d,
                                 Byte* m) noexcept {
        Sse2Kernels::CombineAlpha<Ssse3Kernels>(r, g, b, a, d, m);
    }
};
#endif

// --- AVX2: the SSSE3 kernels twice as wide; the steps stay 128-bit ---------------

#if defined(__AVX2__)
inline __m256i Load256(const Byte* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store256(Byte* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void Store256KeepingByte3(Byte* d, __m256i bgr) noexcept {
    Store256(d, _mm256_or_si256(_mm256_and_si256(Load256(d), _mm256_set1_epi32(static_cast<int>(0xFF000000u))),
                                bgr));
}
// The same 16 bytes in both halves, for shuffles that stay within a half.
inline __m256i Both128(__m128i v) noexcept { return _mm256_broadcastsi128_si256(v); }

struct Planes256 {
    __m256i red, green, blue;
};

// 32 pixels, or 128 bytes.
struct Quad256 {
    __m256i v0, v1, v2, v3;
};
inline void StoreKeepingByte3(Byte* d, const Quad256& q) noexcept {
    Store256KeepingByte3(d, q.v0);
    Store256KeepingByte3(d + 32, q.v1);
    Store256KeepingByte3(d + 64, q.v2);
    Store256KeepingByte3(d + 96, q.v3);
}

struct Avx2Kernels : Ssse3Kernels {
    // 32 pixels.  As the SSSE3 split, within each 128-bit half; the halves
    // then hold alternate groups of four, which one permutation puts back
    // in order.
    static Planes256 Split32(const Byte* s) noexcept {
        const __m256i order = Both128(_mm_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12, 3, 7, 11, 15));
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
        const __m256i order =
            Both128(_mm_setr_epi8(1, 5, 9, 13, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ));
        const __m256i l01 = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(Load256(m), order),
                                                  _mm256_shuffle_epi8(Load256(m + 32), order));
        const __m256i l23 = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(Load256(m + 64), order),
                                                  _mm256_shuffle_epi8(Load256(m + 96), order));
        return _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(l01, l23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    template <int channel>
    static __m256i Grey8(__m256i v) noexcept {
        return _mm256_shuffle_epi8(v, Both128(TripleOrder<channel, 4>()));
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
        const __m256i low = Both128(Load128(a)), high = Both128(Load128(a + 16));
        return {_mm256_shuffle_epi8(low, first), _mm256_shuffle_epi8(low, second), _mm256_shuffle_epi8(high, first),
                _mm256_shuffle_epi8(high, second)};
    }
    static __m256i PickRed8(const Byte* r, const Byte* g, const Byte* b) noexcept {
        const __m256i red = _mm256_and_si256(Load256(r), _mm256_set1_epi32(0x00FF0000));
        const __m256i green = _mm256_and_si256(_mm256_srli_epi32(Load256(g), 8), _mm256_set1_epi32(0x0000FF00));
        const __m256i blue = _mm256_srli_epi32(_mm256_slli_epi32(Load256(b), 8), 24);
        return _mm256_or_si256(red, _mm256_or_si256(green, blue));
    }

    static void Planes(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const Planes256 p0 = Split32(s), p1 = Split32(s + 128);
        if (r) {
            Store256(r, p0.red);
            Store256(r + 32, p1.red);
        }
        if (g) {
            Store256(g, p0.green);
            Store256(g + 32, p1.green);
        }
        if (b) {
            Store256(b, p0.blue);
            Store256(b + 32, p1.blue);
        }
    }

    static constexpr std::ptrdiff_t kAlphaBlock = 32;
    static void Alpha(const Byte* m, Byte* a) noexcept { Store256(a, Level32(m)); }

    static void Grey(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
        const __m256i v0 = Load256(s), v1 = Load256(s + 32);
        if (r) {
            Store256KeepingByte3(r, Grey8<2>(v0));
            Store256KeepingByte3(r + 32, Grey8<2>(v1));
        }
        if (g) {
            Store256KeepingByte3(g, Grey8<1>(v0));
            Store256KeepingByte3(g + 32, Grey8<1>(v1));
        }
        if (b) {
            Store256KeepingByte3(b, Grey8<0>(v0));
            Store256KeepingByte3(b + 32, Grey8<0>(v1));
        }
    }

    static constexpr std::ptrdiff_t kCombineBlock = 32;
    static void Combine(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        StoreKeepingByte3(d, Merge32(r, g, b));
    }

    static constexpr std::ptrdiff_t kCombineAlphaBlock = 32;
    static void CombineAlpha(const Byte* r, const Byte* g, const Byte* b, const Byte* a, Byte* d,
                             Byte* m) noexcept {
        StoreKeepingByte3(d, Merge32(r, g, b));
        StoreKeepingByte3(m, Spread32(a));
    }

    static void Pictures(const Byte* r, const Byte* g, const Byte* b, Byte* d) noexcept {
        Store256KeepingByte3(d, PickRed8(r, g, b));
        Store256KeepingByte3(d + 32, PickRed8(r + 32, g + 32, b + 32));
    }
};
#endif

}  // namespace
}  // namespace tarn
