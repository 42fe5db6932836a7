// The plain set of row workers, and the choice of the set the methods run
// (row_workers.h): the one file that sees every level's set.
#include "channels/row_workers.h"

#include "channels/plain_kernels.h"
#include "channels/row_walkers.h"
#if TARN_ROW_WORKERS_SIMD
#include "channels/simd_workers.h"
#endif

namespace tarn {
namespace {

constinit const RowWorkerSet kPlainRowWorkers = kRowWorkersOf<PlainKernels>;

struct Chosen {
    SimdLevel level;
    const RowWorkerSet* workers;
};

Chosen Choose() noexcept {
    for (SimdLevel level = ProcessorSimdLevel(); level != SimdLevel::kPlain;
         level = static_cast<SimdLevel>(static_cast<int>(level) - 1)) {
        if (const RowWorkerSet* set = RowWorkersAt(level)) return {level, set};
    }
    return {SimdLevel::kPlain, &kPlainRowWorkers};
}

// Settled among the library's static initialisers, so before any method can
// hand a worker to the runner, and never changed after: it is read without
// synchronising, and nothing in the workers asks the processor anything.
const Chosen gChosen = Choose();

}  // namespace

const RowWorkerSet* RowWorkersAt(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::kPlain: return &kPlainRowWorkers;
#if TARN_ROW_WORKERS_SIMD
        case SimdLevel::kSse2: return &kSse2RowWorkers;
        case SimdLevel::kSsse3: return &kSsse3RowWorkers;
        case SimdLevel::kAvx2: return &kAvx2RowWorkers;
#endif
        default: return nullptr;
    }
}

const RowWorkerSet& ChosenRowWorkers() noexcept { return *gChosen.workers; }

SimdLevel ChosenSimdLevel() noexcept { return gChosen.level; }

}  // namespace tarn
