// The mixer's row workers, run by the filter superclass's row runner over
// ranges of rows of one WorkBlock, possibly several at once on other
// threads.  How they walk the rows is in row_walkers.h.
//
// The workers come in sets, one per instruction level: the plain set,
// which does a pixel at a time in byte code and is what a processor without
// SSE2 runs, and on x86 builds the SSE2, SSSE3 and AVX2 sets, each in a
// file compiled for that level alone.  Every set gives the plain set's
// bytes.  The set the methods hand to the runner is chosen once while the
// library loads, from what the processor offers (kernel_choice.cpp).  What
// a set is, and the pixel layout, are in worker_set.h, below the sets.
#pragma once

#include "channels/cpu_features.h"
#include "channels/worker_set.h"

namespace tarn {

// The set of a level, or null when this build has none (the vector sets
// exist only in builds for x86).  Only a level the processor supports
// (ProcessorSimdLevel and below) may be run.
const RowWorkerSet* RowWorkersAt(SimdLevel level) noexcept;

// The set the methods run: that of the highest level the processor
// supports and this build has.  Settled before any method can run.
const RowWorkerSet& ChosenRowWorkers() noexcept;
SimdLevel ChosenSimdLevel() noexcept;

}  // namespace tarn
