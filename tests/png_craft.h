// PNG files made byte by byte in tests, so that a test controls every byte:
// chunks with their CRCs, and pixel data in stored (uncompressed) deflate
// blocks with their Adler-32.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarntest {

inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void AppendChunk(std::vector<std::uint8_t>& png, const std::string& type, const std::vector<std::uint8_t>& data) {
    const std::size_t at = png.size();
    png.resize(at + 12 + data.size());
    PutBe32(png, at, static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::copy(data.begin(), data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    PutBe32(png, at + 8 + data.size(), Crc32(&png[at + 4], data.size() + 4));
}

// A zlib stream of `raw` (at most 65535 bytes) in one stored block.
inline std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& raw) {
    const std::size_t n = raw.size();
    std::vector<std::uint8_t> z(7 + n + 4);
    const std::uint8_t head[7] = {0x78, 0x01, 1, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
    std::copy(head, head + 7, z.begin());
    std::copy(raw.begin(), raw.end(), z.begin() + 7);
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    PutBe32(z, 7 + n, b << 16 | a);
    return z;
}

using PngChunks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A whole PNG: the signature, IHDR, `before`, one IDAT holding `zlib`,
// `after`, IEND.
inline std::vector<std::uint8_t> PngFile(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                         std::uint8_t colourType, std::uint8_t interlace,
                                         const std::vector<std::uint8_t>& zlib, const PngChunks& before = {},
                                         const PngChunks& after = {}) {
    std::vector<std::uint8_t> png = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    std::vector<std::uint8_t> ihdr(13, 0);
    PutBe32(ihdr, 0, width);
    PutBe32(ihdr, 4, height);
    ihdr[8] = depth;
    ihdr[9] = colourType;
    ihdr[12] = interlace;
    AppendChunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : before) AppendChunk(png, type, data);
    AppendChunk(png, "IDAT", zlib);
    for (const auto& [type, data] : after) AppendChunk(png, type, data);
    AppendChunk(png, "IEND", {});
    return png;
}

}  // namespace tarntest
