// The kernel sets of the vector instruction levels (SSE2, SSSE3, AVX2), in
// the form plain_kernels.h describes: a struct per kind of run, each
// turning one block or step of pixels around.
//
// SSE2 and SSSE3 share their kernels, written once over a level's lanes:
// the few ways of taking 16 pixels apart or putting them together, where
// SSSE3's byte shuffle does in one instruction what SSE2 does with shifts,
// masks and packs.  AVX2 has blocks of its own, 256 bits wide, and takes
// the SSSE3 kernels for its steps.
//
// Bytes a worker must leave alone stay alone: byte 3 of a pixel written
// (result, mask, grey picture) is loaded and stored back unchanged with the
// new bytes 0 to 2.  Nobody else writes the pixels of a worker's rows while
// it runs, so that stores exactly the bytes the plain kernels leave.
//
// Stores go to one picture or plane 64 bytes (a cache line) at a time
// before the next: interleaving short stores to three or four destinations
// makes the time swing with where the destinations happen to lie.  Stores
// to pictures are ordinary ones: a streaming store cannot leave byte 3 in
// place, so the line has to be read anyway, and a streaming store after a
// read of the same line costs more than the ordinary store.  Stores to
// planes, which are written whole, come in two kinds: ordinary, and
// streaming (StreamingPlanes, StreamingAlpha), which writes the lines
// without reading them first and past the caches.  The walkers take the
// streaming kinds for jobs that write more than the caches hold.
//
// Written out without loops and with shuffle patterns as template
// arguments, so that every pattern is a constant and every vector stays in
// a register, whatever the compiler's unrolling.
//
// Included by one file per level, compiled with that level's instructions
// (the compiler says which by __SSSE3__ and __AVX2__); internal linkage
// throughout, as for plain_kernels.h.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "channels/plain_kernels.h"

namespace tarn {
namespace {

// --- stores ------------------------------------------------------------------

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

// The four vectors of a Quad128 or Quad256 one after the other from d,
// each stored by `store`.
template <auto store, class Quad>
inline void StoreQuad(Byte* d, const Quad& q) noexcept {
    constexpr Index n = sizeof q.v0;
    store(d, q.v0);
    store(d + n, q.v1);
    store(d + 2 * n, q.v2);
    store(d + 3 * n, q.v3);
}

// Streaming stores of whole 16-byte lanes, for planes: only where every
// plane written is 16-byte aligned at the block (otherwise the block's
// stores are ordinary ones), and followed by a fence at the end of each
// run (RunEnd), before its rows are counted.
inline void Stream128(Byte* p, __m128i v) noexcept { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

inline bool Aligned16(const Byte* p) noexcept { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

// Every plane given (a null one is not written) 16-byte aligned.
inline bool AllAligned16(const Byte* r, const Byte* g, const Byte* b) noexcept {
    return (!r || Aligned16(r)) && (!g || Aligned16(g)) && (!b || Aligned16(b));
}

struct StreamingRuns {
    static void RunEnd() noexcept { _mm_sfence(); }
};

// How far ahead of the pixels being done a kernel asks for a stream's
// lines, where the processor's own prefetching lags behind: pictures
// written with byte 3 kept (results, masks, grey pictures), which are read
// as well as written beside the other streams, and the source of an
// extraction whose planes are streamed, which leaves the source the only
// stream read.
constexpr Index kAhead = 4096;

// Asks for the cache lines of the `bytes` bytes kAhead past p.  The
// addresses may lie past the picture's end, where a prefetch is dropped;
// they are formed as numbers because such pointers could not be.
template <Index bytes>
inline void PrefetchAhead(const Byte* p) noexcept {
    for (Index ahead = kAhead; ahead < kAhead + bytes; ahead += 64) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(ahead);
        __builtin_prefetch(reinterpret_cast<const void*>(at), 0, 3);
    }
}

// The same for each picture given (a null one is not written).
template <Index bytes>
inline void PrefetchResults(const Byte* r, const Byte* g, const Byte* b) noexcept {
    if (r) PrefetchAhead<bytes>(r);
    if (g) PrefetchAhead<bytes>(g);
    if (b) PrefetchAhead<bytes>(b);
}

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

// --- SSSE3 lanes: byte shuffles where SSE2 needs shifts, masks and packs ----------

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

struct Ssse3Lanes : Sse2Lanes {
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
};
#endif

// --- the 128-bit kernels, over the lanes L of SSE2 or SSSE3 ----------------------

template <class L>
struct Kernels128 {
    // The block splits 64 pixels before it stores 64 bytes to each plane in
    // turn.
    struct Planes {
        static constexpr Index kBlock = 64, kStep = 16;
        template <auto store = Store128>
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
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
    struct StreamingPlanes : Planes, StreamingRuns {
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchAhead<Planes::kBlock * kBytesPerPixel>(s);
            if (AllAligned16(r, g, b)) Planes::template Block<Stream128>(s, r, g, b);
            else Planes::Block(s, r, g, b);
        }
    };

    struct Alpha {
        static constexpr Index kBlock = 16, kStep = 16;
        static void Block(const Byte* m, Byte* a) noexcept { Store128(a, L::Level16(m)); }
    };
    struct StreamingAlpha : Alpha, StreamingRuns {
        static void Block(const Byte* m, Byte* a) noexcept {
            PrefetchAhead<Alpha::kBlock * kBytesPerPixel>(m);
            if (Aligned16(a)) Stream128(a, L::Level16(m));
            else Alpha::Block(m, a);
        }
    };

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
#if defined(__SSSE3__)
using Ssse3Kernels = Kernels128<Ssse3Lanes>;
#endif

// --- AVX2: the SSSE3 kernels twice as wide; the steps stay 128-bit ---------------

#if defined(__AVX2__)
inline __m256i Load256(const Byte* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store256(Byte* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// As two 16-byte lanes, so that 16-byte alignment is enough.
inline void Stream256(Byte* p, __m256i v) noexcept {
    Stream128(p, _mm256_castsi256_si128(v));
    Stream128(p + 16, _mm256_extracti128_si256(v, 1));
}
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

struct Avx2Lanes {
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
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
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
    struct StreamingPlanes : Planes, StreamingRuns {
        static void Block(const Byte* s, Byte* r, Byte* g, Byte* b) noexcept {
            PrefetchAhead<Planes::kBlock * kBytesPerPixel>(s);
            if (AllAligned16(r, g, b)) Planes::template Block<Stream256>(s, r, g, b);
            else Planes::Block(s, r, g, b);
        }
    };

    struct Alpha : Ssse3Steps<Ssse3Kernels::Alpha> {
        static constexpr Index kBlock = 32;
        static void Block(const Byte* m, Byte* a) noexcept { Store256(a, L::Level32(m)); }
    };
    struct StreamingAlpha : Alpha, StreamingRuns {
        static void Block(const Byte* m, Byte* a) noexcept {
            PrefetchAhead<Alpha::kBlock * kBytesPerPixel>(m);
            if (Aligned16(a)) Stream256(a, L::Level32(m));
            else Alpha::Block(m, a);
        }
    };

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
#endif

}  // namespace
}  // namespace tarn
