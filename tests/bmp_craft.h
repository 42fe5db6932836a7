// BMP files made byte by byte in tests, beside png_craft.h: the headers as
// other programs write them, or bent afterwards by a test to lie.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarntest {

// Little-endian numbers at `at`, as BMP keeps them.
inline void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP's layout.  `pixels` is top row first, packed, in the file's own
// pixel format (palette indices for 8 bits).
struct BmpLayout {
    std::int32_t width = 0, height = 0;  // negative height: top-down
    std::uint16_t depth = 24;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    std::uint32_t headerSize = 40;
    std::uint32_t compression = 0;       // 3: the standard 8-8-8 masks are written
};

// The file header and info header of `s`, its masks and palette: all that
// comes before the pixels (which are said to follow at once).
inline std::vector<std::uint8_t> BmpHeaders(const BmpLayout& s) {
    const std::uint64_t rows = static_cast<std::uint64_t>(s.height < 0 ? -std::int64_t{s.height} : s.height);
    const std::uint64_t stride = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.width)) * s.depth + 31) / 32 * 4;
    const bool separateMasks = s.compression == 3 && s.headerSize == 40;
    const std::size_t offset = 14 + s.headerSize + (separateMasks ? 12 : 0) + 4 * s.palette.size();
    std::vector<std::uint8_t> b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, static_cast<std::uint32_t>(offset + stride * rows));
    PutLe32(b, 10, static_cast<std::uint32_t>(offset));
    PutLe32(b, 14, s.headerSize);
    PutLe32(b, 18, static_cast<std::uint32_t>(s.width));
    PutLe32(b, 22, static_cast<std::uint32_t>(s.height));
    PutLe16(b, 26, 1);
    PutLe16(b, 28, s.depth);
    PutLe32(b, 30, s.compression);
    PutLe32(b, 34, static_cast<std::uint32_t>(stride * rows));
    PutLe32(b, 46, static_cast<std::uint32_t>(s.palette.size()));
    if (s.compression == 3) {
        PutLe32(b, 54, 0x00FF0000u);
        PutLe32(b, 58, 0x0000FF00u);
        PutLe32(b, 62, 0x000000FFu);
    }
    std::size_t at = offset - 4 * s.palette.size();
    for (std::uint32_t c : s.palette) PutLe32(b, at, c), at += 4;
    return b;
}

// The whole file: the headers, then the rows, bottom row first unless the
// height is negative, each padded to four bytes.
inline std::vector<std::uint8_t> BmpFile(const BmpLayout& s) {
    std::vector<std::uint8_t> b = BmpHeaders(s);
    const std::size_t offset = b.size();
    const std::size_t rows = static_cast<std::size_t>(s.height < 0 ? -s.height : s.height);
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * s.depth / 8;
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    b.resize(offset + stride * rows, 0);
    for (std::size_t y = 0; y < rows && (y + 1) * rowBytes <= s.pixels.size(); ++y) {
        const std::size_t fileRow = s.height < 0 ? y : rows - 1 - y;
        std::copy_n(s.pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes,
                    b.begin() + static_cast<std::ptrdiff_t>(offset + fileRow * stride));
    }
    return b;
}

}  // namespace tarntest
