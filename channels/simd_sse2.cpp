// The row workers for processors with SSE2: the baseline of every x86-64
// processor and of 32-bit ones since the Pentium 4.  This file alone is
// compiled for that level; nothing in it runs unless ProcessorSimdLevel
// reports it.
#if !defined(__SSE2__)
#error "this file is compiled with -msse2"
#endif

#include "channels/row_walkers.h"
#include "channels/simd_sse2.h"
#include "channels/simd_workers.h"

namespace tarn {

constinit const RowWorkerSet kSse2RowWorkers = kRowWorkersOf<Sse2Kernels>;

}  // namespace tarn
