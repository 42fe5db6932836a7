// The floors with SSE2, which every x86-64 processor runs, and the choice
// of level.
#include <emmintrin.h>

#include "bench/floor_kernels.h"

namespace tarnbench {
namespace {

// Supplies the 16-byte vector operations for the floor kernels, four vectors to a line, and fills
// the SSE2 table with one instantiation per variant. The functions after it ask the processor once
// whether it has AVX2, and pick the table and the reported vector name by that same answer, so the
// two agree.
struct Sse2 {
    using T = __m128i;
    static constexpr int kBytes = 16;
    static T Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(Byte* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Faults unless p is 16-byte aligned, unlike Load and Store, which take any address.
    static void Stream(Byte* p, T v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    static T Keep3(T d, T x) {
        const T high = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        return _mm_or_si128(_mm_and_si128(d, high), _mm_andnot_si128(high, x));
    }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

// Same order as FloorVariant, which indexes it.
const FloorSet kSse2Floors[kFloorVariants] = {
    FloorKernels<Sse2, false, 0>::kSet,
    FloorKernels<Sse2, false, 1024>::kSet,
    FloorKernels<Sse2, false, 4096>::kSet,
    FloorKernels<Sse2, true, 0>::kSet,
    FloorKernels<Sse2, true, 1024>::kSet,
    FloorKernels<Sse2, true, 4096>::kSet,
};

namespace {
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
}  // namespace

// The variant is used as an index unchecked: it must be from 0 to kFloorVariants - 1.
const FloorSet& Floors(int variant) { return HasAvx2() ? kAvx2Floors[variant] : kSse2Floors[variant]; }

const char* FloorVariantName(int variant) {
    static const char* const kNames[kFloorVariants] = {"plain",     "plain, 1 KiB ahead",     "plain, 4 KiB ahead",
                                                       "streaming", "streaming, 1 KiB ahead", "streaming, 4 KiB ahead"};
    return kNames[variant];
}

const char* FloorVectors() { return HasAvx2() ? "AVX2" : "SSE2"; }

}  // namespace tarnbench
