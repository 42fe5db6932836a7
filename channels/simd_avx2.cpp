// The row workers for processors with AVX2: 256-bit integer vectors.
// This file alone is compiled for that level; nothing in it runs unless
// ProcessorSimdLevel reports it.
#if !defined(__AVX2__)
#error "this file is compiled with -mavx2"
#endif

#include "channels/row_walkers.h"
#include "channels/simd_avx2.h"
#include "channels/simd_workers.h"

namespace tarn {

constinit const RowWorkerSet kAvx2RowWorkers = kRowWorkersOf<Avx2Kernels>;

}  // namespace tarn
