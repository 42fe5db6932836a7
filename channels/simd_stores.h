// What the vector kernel sets of every level share: 128-bit loads and
// stores, the store that keeps byte 3 of a pixel, streaming stores and the
// prefetch ahead of the pixels being done.  The kernels themselves, in the
// form plain_kernels.h describes, are one header per level: simd_sse2.h,
// simd_ssse3.h and simd_avx2.h, each included by its level's file alone.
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
// The kernels are written out without loops and with shuffle patterns as
// template arguments, so that every pattern is a constant and every vector
// stays in a register, whatever the compiler's unrolling.  Internal linkage
// throughout, as for plain_kernels.h.
#pragma once

#include <emmintrin.h>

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

template <Index bytes = 16>
inline bool Aligned(const Byte* p) noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) & (bytes - 1)) == 0;
}
inline bool Aligned16(const Byte* p) noexcept { return Aligned<16>(p); }

// Every plane given (a null one is not written) aligned to `bytes`.
template <Index bytes = 16>
inline bool AllAligned(const Byte* r, const Byte* g, const Byte* b) noexcept {
    return (!r || Aligned<bytes>(r)) && (!g || Aligned<bytes>(g)) && (!b || Aligned<bytes>(b));
}

struct StreamingRuns {
    static void RunEnd() noexcept { _mm_sfence(); }
};

// How far ahead of the pixels being done a kernel asks for a stream's
// lines, where the processor's own prefetching lags behind: pictures
// written with byte 3 kept (results, masks, grey pictures), which are read
// as well as written beside the other streams, and the mask of an
// extraction of the alpha plane alone into a streamed plane, which leaves
// the mask the only stream read.  Not where an extraction reads the source
// and the mask side by side: the processor keeps up with those two streams
// itself, and asking as well only adds to what waits for memory.
constexpr Index kAhead = 4096;
// The same for the source of an extraction into streamed planes: with
// nothing else read, the source goes as fast as its lines arrive, and 8 KiB
// ahead, half a row of a large picture, keeps more of them on the way than
// 4 KiB (1.05 against 1.08 times the floor of the job; 2 KiB: 1.20).
constexpr Index kSourceAhead = 8192;

// Asks for the cache lines of the `bytes` bytes `ahead` past p (nothing
// for 0).  The addresses may lie past the picture's end, where a prefetch
// is dropped; they are formed as numbers because such pointers could not
// be.
template <Index bytes, Index ahead = kAhead>
inline void PrefetchAhead(const Byte* p) noexcept {
    for (Index at = ahead; ahead > 0 && at < ahead + bytes; at += 64) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(at);
        __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 3);
    }
}

// The same for each picture given (a null one is not written).
template <Index bytes>
inline void PrefetchResults(const Byte* r, const Byte* g, const Byte* b) noexcept {
    if (r) PrefetchAhead<bytes>(r);
    if (g) PrefetchAhead<bytes>(g);
    if (b) PrefetchAhead<bytes>(b);
}

}  // namespace
}  // namespace tarn
