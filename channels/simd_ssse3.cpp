// The row workers for processors with SSSE3: SSE2 and the byte shuffle.
// This file alone is compiled for that level; nothing in it runs unless
// ProcessorSimdLevel reports it.
#if !defined(__SSSE3__)
#error "this file is compiled with -mssse3"
#endif

#include "channels/row_walkers.h"
#include "channels/simd_ssse3.h"
#include "channels/simd_workers.h"

namespace tarn {

constinit const RowWorkerSet kSsse3RowWorkers = kRowWorkersOf<Ssse3Kernels>;

}  // namespace tarn
