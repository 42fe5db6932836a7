// Floor kernels: one beside each of the mixer's row workers, moving exactly
// the bytes that worker must move and doing nothing else with them.  The
// same reads (every byte of every source row, cache line by cache line),
// the same writes (every byte of every result row), and where a worker must
// leave byte 3 of a result pixel as it was, the result line read and
// written back with byte 3 kept.  No shuffles: what the bytes become does
// not matter, only that every load is needed by a store.  Timed against
// the worker in the same run, a floor says how far the worker is from what
// this machine's memory allows, whatever the machine.
//
// Each floor is a row worker itself, run by the same row runner over the
// same work block as its worker: the same ranges on the same threads, rows
// done counted as the worker counts them.  Each comes in six variants:
// plain stores or streaming stores (which skip reading a line before
// writing it, and keep the written lines out of the caches), each without
// asking for the streams' lines ahead, or asking 1 KiB or 4 KiB ahead; the
// benchmark takes the fastest for each shape, size and thread count.
//
// Shapes as the benchmark fills them: widths a multiple of 64 pixels, rows
// and planes 64-byte aligned, every plane and picture of the shape present.
#pragma once

#include "binding/plugin_abi.h"

namespace tarnbench {

struct FloorSet {
    tarn::RowWorker extractToChannels;     // source into three planes; with mask pixels, the alpha plane too
    tarn::RowWorker extractToPictures;     // source into three grey pictures, byte 3 kept
    tarn::RowWorker combineChannels;       // three planes into the result, byte 3 kept
    tarn::RowWorker combineChannelsAlpha;  // and the alpha plane into the mask, byte 3 kept
    tarn::RowWorker combinePictures;       // three pictures into the result, byte 3 kept
};

enum FloorVariant : int {
    kPlainStores,
    kPlainStoresAhead1K,
    kPlainStoresAhead4K,
    kStreamingStores,
    kStreamingStoresAhead1K,
    kStreamingStoresAhead4K,
    kFloorVariants
};
const char* FloorVariantName(int variant);  // "plain", "plain, 1 KiB ahead", ...

// The floors at the widest vectors this processor has (AVX2 or SSE2).
const FloorSet& Floors(int variant);
const char* FloorVectors();

// Per instruction level, in FloorVariant order, for Floors
// (floors_sse2.cpp, floors_avx2.cpp).
extern const FloorSet kSse2Floors[kFloorVariants];
extern const FloorSet kAvx2Floors[kFloorVariants];

}  // namespace tarnbench
