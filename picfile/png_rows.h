// The PNG reader's row loops: one set for each instruction level the build
// has, the set the reader runs chosen once by what the processor offers.
// Only this and the C headers are included where the loops are compiled
// with a level's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnhost {

struct PngRowLoops {
    const char* name;  // "plain", "sse2"
    // Undoes a scan line's filter in place: `line` (n bytes, the filter
    // byte taken off) against `prior`, the line above it as unfiltered
    // (zeros for a pass's first line), pixels `bpp` bytes apart (1 when
    // smaller than a byte).  False for an unknown filter type.
    bool (*unfilter)(std::uint8_t filter, std::size_t bpp, std::uint8_t* line, const std::uint8_t* prior,
                     std::size_t n);
    // Two lines both of the Paeth filter, `second` right under `first`.
    void (*unfilterPaethPair)(std::size_t bpp, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* prior,
                              std::size_t n);
    // `count` pixels of 8-bit RGBA samples as BGRA, packed, and their
    // alphas into `alphaRow` when it is not null.
    void (*rgbaToBgra)(const std::uint8_t* line, std::size_t count, std::uint8_t* row, std::uint8_t* alphaRow);
};

// The byte-at-a-time loops every set must agree with.
bool UnfilterLinePlain(std::uint8_t filter, std::size_t bpp, std::uint8_t* line, const std::uint8_t* prior,
                       std::size_t n);

// Each level's set (picfile/png_rows_LEVEL.cpp); SSE2's only where the
// build has it (TARN_PNG_ROWS_SSE2_BUILT).
const PngRowLoops& PlainPngRowLoops();
const PngRowLoops& Sse2PngRowLoops();

}  // namespace tarnhost
