#include "channels/cpu_features.h"

namespace tarn {

SimdLevel ProcessorSimdLevel() noexcept {
#if defined(__i386__) || defined(__x86_64__)
    // Explicitly, because this may run among the library's static
    // initialisers, before the runtime's own has filled in the answers.
    __builtin_cpu_init();
    // The runtime reports AVX2 only when the system saves the upper halves
    // of the vector registers (XCR0), not merely when CPUID has the bit.
    if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
    if (__builtin_cpu_supports("ssse3")) return SimdLevel::kSsse3;
    if (__builtin_cpu_supports("sse2")) return SimdLevel::kSse2;
#endif
    return SimdLevel::kPlain;
}

const char* SimdLevelName(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::kPlain: return "plain";
        case SimdLevel::kSse2: return "sse2";
        case SimdLevel::kSsse3: return "ssse3";
        case SimdLevel::kAvx2: return "avx2";
    }
    return "?";
}

}  // namespace tarn
