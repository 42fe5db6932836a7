// The PNG writer's filter loops: one set for each instruction level the
// build has, the set the writer runs chosen once by what the processor
// offers.  Only this and the C headers are included where the loops are
// compiled with a level's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnhost {

struct PngFilterLoops {
    const char* name;  // "plain", "sse2"
    // Filters `line` (n bytes of pixels `bpp` bytes apart) against `prior`,
    // the line above it (zeros for the first): Sub, Up, Average and Paeth
    // into out[0..n), out[n..2n), out[2n..3n) and out[3n..4n), and gives
    // the filter type (0 for none, the line as it is) whose bytes, taken
    // as signed, add up to the least absolute sum; the first on a tie.
    std::uint8_t (*filterLine)(std::size_t bpp, const std::uint8_t* line, const std::uint8_t* prior, std::size_t n,
                               std::uint8_t* out);
};

// Each level's set (picfile/png_filters_LEVEL.cpp); SSE2's only where the
// build has it (TARN_PNG_ROWS_SSE2_BUILT).
const PngFilterLoops& PlainPngFilterLoops();
const PngFilterLoops& Sse2PngFilterLoops();

}  // namespace tarnhost
