// What the processor offers the row workers' fast paths.
#pragma once

namespace tarn {

// Instruction levels, each including the ones before it.
enum class SimdLevel : int {
    kPlain = 0,  // byte loops only: what a 32-bit processor without SSE2 runs
    kSse2 = 1,   // 128-bit integer vectors
    kSsse3 = 2,  // adds the byte shuffle (pshufb)
    kAvx2 = 3,   // 256-bit integer vectors, their registers saved by the system
};

inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::kPlain, SimdLevel::kSse2, SimdLevel::kSsse3,
                                            SimdLevel::kAvx2};

// The highest level this processor and operating system support, read from
// CPUID (and, for AVX2, from the register state the system enables).  Safe
// to call at any time, also while the library is being loaded.
SimdLevel ProcessorSimdLevel() noexcept;

// "plain", "sse2", "ssse3", "avx2".
const char* SimdLevelName(SimdLevel level) noexcept;

}  // namespace tarn
