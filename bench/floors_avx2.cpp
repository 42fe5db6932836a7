// The floors with AVX2 (compiled with -mavx2; run only where the processor
// has it).
#include <immintrin.h>

#include "bench/floor_kernels.h"

namespace tarnbench {
namespace {

// Supplies the 32-byte vector operations the floor kernels are written over, and instantiates them
// once per variant into the table that Floors reads where AVX2 is present. A 64-byte line is two
// vectors here.
struct Avx2 {
    using T = __m256i;
    static constexpr int kBytes = 32;
    static T Load(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(Byte* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Stream(Byte* p, T v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    static T Keep3(T d, T x) {
        const T high = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        // andnot inverts its first operand: d 0xAA112233 with x 0xBB445566 gives 0xAA445566.
        return _mm256_or_si256(_mm256_and_si256(d, high), _mm256_andnot_si256(high, x));
    }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

// Indexed by FloorVariant, so the entries must keep that enum's order.
const FloorSet kAvx2Floors[kFloorVariants] = {
    FloorKernels<Avx2, false, 0>::kSet,
    FloorKernels<Avx2, false, 1024>::kSet,
    FloorKernels<Avx2, false, 4096>::kSet,
    FloorKernels<Avx2, true, 0>::kSet,
    FloorKernels<Avx2, true, 1024>::kSet,
    FloorKernels<Avx2, true, 4096>::kSet,
};

}  // namespace tarnbench
