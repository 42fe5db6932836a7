// Pixels as the command line's files and pictures hold them: a whole
// picture in memory (Image) and rows wherever they lie (PixelRows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnhost {

// What every reader and writer takes at most on a side (the host's
// pictures too), and the most bytes of an Image.
constexpr std::int64_t kMaxSide = 65535;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 31;

enum class SourceFormat { Bmp, Pgm, Png };

// What a reader found in a file's headers.
struct FoundPicture {
    SourceFormat format = SourceFormat::Bmp;
    std::int32_t width = 0, height = 0;  // 1 to 65535 each
    int channels = 0;       // 1 grey, 3 BGR, 4 BGRA (byte 0 blue, byte 3 spare or alpha)
    bool alpha = false;     // byte 3 is alpha (a PNG's alpha channel or transparent colour)
    // The file keeps its bottom row first: rows laid out bottom-up (a
    // negative stride) are read in place in file order.
    bool bottomUp = false;
};

struct Image {            // top row first in memory, whatever the file's orientation
    std::int32_t width = 0, height = 0;
    int channels = 0;     // 1 (grey), 3 (BGR), 4 (BGRA: byte 0 blue, 1 green, 2 red, 3 spare/alpha)
    std::vector<std::uint8_t> pixels;  // width*height*channels, rows packed, no padding
    SourceFormat format = SourceFormat::Bmp;  // what the reader found the file to be
};

// Rows of pixels wherever they lie: in an Image, a host picture or a plane;
// top row first.  `channels` is what a file gets of each pixel (1 grey, 3
// BGR, 4 BGRA), `step` how far apart pixels lie (at least channels).
struct PixelRows {
    std::int32_t width = 0, height = 0;
    int channels = 0;
    int step = 0;
    const std::uint8_t* first = nullptr;  // the top row's first pixel
    std::ptrdiff_t stride = 0;            // bytes from a row to the one below
    const std::uint8_t* Row(std::int32_t y) const { return first + static_cast<std::ptrdiff_t>(y) * stride; }
};

inline PixelRows RowsOf(const Image& img) {
    PixelRows rows;
    rows.width = img.width;
    rows.height = img.height;
    rows.channels = img.channels;
    rows.step = img.channels;
    rows.first = img.pixels.empty() ? nullptr : img.pixels.data();
    rows.stride = static_cast<std::ptrdiff_t>(img.width) * img.channels;
    return rows;
}

}  // namespace tarnhost
