// What the workers of every instruction level share, below everything that
// makes or chooses them: the pixel layout and the set of five workers one
// level gives.  The kernel sets (plain_kernels.h, simd_LEVEL.h) and the
// row walkers build on this; the choice of a set is in row_workers.h.
#pragma once

#include <cstdint>

#include "binding/plugin_abi.h"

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

}  // namespace tarn
