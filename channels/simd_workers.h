// The fast row workers, one set per instruction level.  Each set is
// compiled in its own file with its level's instructions allowed, so
// nothing in those files may run unless ProcessorSimdLevel reports the
// level; RowWorkersAt is the way to them.
#pragma once

#include "channels/worker_set.h"

namespace tarn {

extern const RowWorkerSet kSse2RowWorkers;
extern const RowWorkerSet kSsse3RowWorkers;
extern const RowWorkerSet kAvx2RowWorkers;

}  // namespace tarn
