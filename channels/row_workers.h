// The mixer's row workers, run by the filter superclass's row runner over
// ranges of rows of one WorkBlock, possibly several at once on other
// threads.
//
// Each worker handles rows range->first to range->end - 1: it works out the
// first row's addresses from the strides, then steps by bytes per pixel
// along a row and by the row padding from one row's end to the next row's
// start.  Every method fills stride = row bytes + padding, so any split of
// the rows into ranges gives the same bytes.  A worker writes only the rows
// of its range, reads the block without changing it except for the rows-done
// word, allocates nothing and calls nothing.  It returns 0.
//
// Two kinds of loop do the work.  The plain byte loops (the ...RowsPlain
// functions) are the reference: every faster variant matches them byte for
// byte, and they are what a processor without SSE2 runs.  The fast variants
// (SSE2, SSSE3, AVX2) live in files compiled for those instructions alone.
// The five worker names the methods hand to the runner forward to one set,
// chosen once while the library loads from what the processor offers.
//
// Rows done: every worker adds 1 atomically after each row it finishes, with
// release order, so a runner that watches the count sees the rows' bytes
// and may show progress from it.  Where the rows of a range lie back to back
// in every picture written and read (no row padding), the fast variants run
// over several rows at once only when rows are narrower than one of their
// kernel blocks, and count those rows one by one when the run ends.
#pragma once

#include "binding/plugin_abi.h"
#include "channels/cpu_features.h"

namespace tarn {

// Source picture (word 5, stride 12, padding 8) into the red, green and blue
// planes (words 15 to 17, each may be null); when mask pixels (word 7) is
// not null, byte 1 of each 32-bit mask pixel (stride 14) into the alpha
// plane (word 18).
std::int32_t ExtractToChannelsWorker(RowRange* range) noexcept;

// Source picture into grey channel pictures (words 19 to 21, each may be
// null; stride 14, padding 9): bytes 0 to 2 of a pixel = the source's red,
// green or blue byte.  Byte 3 is not written.
std::int32_t ExtractToPicturesWorker(RowRange* range) noexcept;

// Red, green and blue planes (words 15 to 17) into the result (word 6,
// stride 13, padding 9).  Byte 3 is not written.
std::int32_t CombineChannelsWorker(RowRange* range) noexcept;

// As CombineChannelsWorker, and the alpha plane (word 18) into bytes 0 to 2
// of the mask (word 7, stride 14, padding 10).
std::int32_t CombineChannelsAlphaWorker(RowRange* range) noexcept;

// Byte 2 of each pixel of the red, green and blue source pictures (words 19
// to 21) into bytes 2, 1 and 0 of the result.  The three sources have the
// result's size and one stride, the source stride (word 12).
std::int32_t CombinePicturesWorker(RowRange* range) noexcept;

// The plain byte loops of the five workers above.
std::int32_t ExtractToChannelsRowsPlain(RowRange* range) noexcept;
std::int32_t ExtractToPicturesRowsPlain(RowRange* range) noexcept;
std::int32_t CombineChannelsRowsPlain(RowRange* range) noexcept;
std::int32_t CombineChannelsAlphaRowsPlain(RowRange* range) noexcept;
std::int32_t CombinePicturesRowsPlain(RowRange* range) noexcept;

// One variant of each of the five workers, all of one instruction level.
struct RowWorkerSet {
    RowWorker extractToChannels;
    RowWorker extractToPictures;
    RowWorker combineChannels;
    RowWorker combineChannelsAlpha;
    RowWorker combinePictures;
};

// The set of a level, or null when this build has none (fast variants exist
// only in builds for x86).  Only a level the processor supports
// (ProcessorSimdLevel and below) may be run.
const RowWorkerSet* RowWorkersAt(SimdLevel level) noexcept;

// The level the five workers run at: the highest the processor supports
// that this build has.
SimdLevel ChosenSimdLevel() noexcept;

}  // namespace tarn
