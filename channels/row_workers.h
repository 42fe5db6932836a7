// The mixer's row workers, run by the filter superclass's row runner over
// ranges of rows of one WorkBlock, possibly several at once on other
// threads.  How they walk the rows is in row_walkers.h.
//
// The workers come in sets, one per instruction level: the plain set,
// which does a pixel at a time in byte code and is what a processor without
// SSE2 runs, and on x86 builds the SSE2, SSSE3 and AVX2 sets, each in a
// file compiled for that level alone.  Every set gives the plain set's
// bytes.  The set the methods hand to the runner is chosen once while the
// library loads, from what the processor offers.
#pragma once

#include "binding/plugin_abi.h"
#include "channels/cpu_features.h"

namespace tarn {

// Every picture the workers see, masks too: byte 0 blue, 1 green, 2 red; 3
// is neither read nor written.  Word 11 of every work block.
inline constexpr std::int32_t kBytesPerPixel = 4;

// The five workers of one level.
struct RowWorkerSet {
    // Source picture (word 5, stride 12, padding 8) into the red, green and
    // blue planes (words 15 to 17, each may be null); when mask pixels
    // (word 7) is not null, byte 1 of each mask pixel (stride 14) into the
    // alpha plane (word 18).
    RowWorker extractToChannels;
    // Source picture into grey channel pictures (words 19 to 21, each may
    // be null; stride 14, padding 9): bytes 0 to 2 of a pixel = the
    // source's red, green or blue byte.
    RowWorker extractToPictures;
    // Red, green and blue planes (words 15 to 17) into the result (word 6,
    // stride 13, padding 9).
    RowWorker combineChannels;
    // As combineChannels, and the alpha plane (word 18) into bytes 0 to 2
    // of the mask (word 7, stride 14, padding 10).
    RowWorker combineChannelsAlpha;
    // Byte 2 of each pixel of the red, green and blue source pictures
    // (words 19 to 21) into bytes 2, 1 and 0 of the result.  The three
    // sources have the result's size and one stride, the source stride
    // (word 12).
    RowWorker combinePictures;
};

// The set of a level, or null when this build has none (the vector sets
// exist only in builds for x86).  Only a level the processor supports
// (ProcessorSimdLevel and below) may be run.
const RowWorkerSet* RowWorkersAt(SimdLevel level) noexcept;

// The set the methods run: that of the highest level the processor
// supports and this build has.  Settled before any method can run.
const RowWorkerSet& ChosenRowWorkers() noexcept;
SimdLevel ChosenSimdLevel() noexcept;

}  // namespace tarn
