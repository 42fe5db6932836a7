// PNG files made byte by byte in tests, so that a test controls every byte:
// chunks with their CRCs, and pixel data in stored (uncompressed) deflate
// blocks with their Adler-32.
#pragma once

#include <algorithm>
#include <cstdlib>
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

// A PNG as other programs may write it, with every row unfiltered and the
// compressed stream in stored (uncompressed) blocks, so that the test
// controls every byte.  `rows` is the packed samples, top row first.
struct PngLayout {
    std::uint32_t width = 1, height = 1;
    std::uint8_t depth = 8, colourType = 2;
    std::vector<std::uint8_t> rows;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;  // between IHDR and IDAT
    std::vector<std::uint8_t> zlib;  // the compressed stream, when not made from `rows`
    bool interlaced = false;
    bool filtered = false;      // rows filtered in turn by types 0 to 4 (not interlaced)
    std::size_t idatBytes = 0;  // the stream in IDAT chunks of this size; 0: one chunk
    bool emptyIdatFirst = false;
};

// Filters one scan line (filter byte first) as a writer would: each byte
// less its prediction from the bytes to the left (bpp back), above, and
// above to the left.
inline void Filter(std::vector<std::uint8_t>& line, const std::vector<std::uint8_t>& prior, std::size_t bpp) {
    const int type = line[0];
    const std::vector<std::uint8_t> raw = line;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const int a = i > bpp ? raw[i - bpp] : 0, b = prior.empty() ? 0 : prior[i],
                  c = i > bpp && !prior.empty() ? prior[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth : 0;
        line[i] = static_cast<std::uint8_t>(raw[i] - predicted);
    }
}

// The seven passes of interlacing: first column and row, and their steps.
inline constexpr int kPngPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The scan lines of a PNG, each with its filter byte (none), from packed
// rows of `bits` bits per pixel; interlaced, pass after pass.
inline std::vector<std::uint8_t> ScanLines(const PngLayout& s, std::size_t bits) {
    const std::size_t rowBytes = (s.width * bits + 7) / 8;
    if (!s.interlaced) {
        std::vector<std::uint8_t> raw, prior;
        for (std::size_t y = 0; y * rowBytes < s.rows.size(); ++y) {
            std::vector<std::uint8_t> line = {static_cast<std::uint8_t>(s.filtered ? y % 5 : 0)};
            line.insert(line.end(), s.rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                        s.rows.begin() + static_cast<std::ptrdiff_t>(std::min(s.rows.size(), (y + 1) * rowBytes)));
            std::vector<std::uint8_t> unfiltered = line;
            Filter(line, prior, std::max<std::size_t>(1, bits / 8));
            prior = unfiltered;
            raw.insert(raw.end(), line.begin(), line.end());
        }
        return raw;
    }
    auto bit = [&](std::size_t x, std::size_t y, std::size_t k) {
        const std::size_t at = x * bits + k;
        return (s.rows[y * rowBytes + at / 8] >> (7 - at % 8)) & 1;
    };
    std::vector<std::uint8_t> raw;
    for (const auto& pass : kPngPasses) {
        for (std::size_t y = static_cast<std::size_t>(pass[1]); y < s.height; y += static_cast<std::size_t>(pass[3])) {
            std::vector<std::uint8_t> line;
            std::size_t n = 0;
            for (std::size_t x = static_cast<std::size_t>(pass[0]); x < s.width; x += static_cast<std::size_t>(pass[2]))
                for (std::size_t k = 0; k < bits; ++k, ++n) {
                    if (n % 8 == 0) line.push_back(0);
                    line.back() = static_cast<std::uint8_t>(line.back() | bit(x, y, k) << (7 - n % 8));
                }
            if (line.empty()) continue;  // passes without pixels have no lines
            raw.push_back(0);
            raw.insert(raw.end(), line.begin(), line.end());
        }
    }
    return raw;
}

inline std::vector<std::uint8_t> MakePng(const PngLayout& s) {
    static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    const std::vector<std::uint8_t> raw = ScanLines(s, static_cast<std::size_t>(samples[s.colourType]) * s.depth);
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    std::size_t done = 0;
    if (!s.zlib.empty()) zlib = s.zlib, done = raw.size();
    else do {
        const std::size_t n = std::min<std::size_t>(raw.size() - done, 65535);
        const bool last = done + n == raw.size();
        zlib.insert(zlib.end(), {static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(n),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                                 static_cast<std::uint8_t>(~n >> 8)});
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                    raw.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    } while (done < raw.size());
    if (s.zlib.empty()) {
        std::uint32_t a = 1, b = 0;
        for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
        zlib.resize(zlib.size() + 4);
        PutBe32(zlib, zlib.size() - 4, b << 16 | a);
    }

    std::vector<std::uint8_t> png = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    std::vector<std::uint8_t> ihdr(13, 0);
    PutBe32(ihdr, 0, s.width);
    PutBe32(ihdr, 4, s.height);
    ihdr[8] = s.depth;
    ihdr[9] = s.colourType;
    ihdr[12] = s.interlaced;
    AppendChunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : s.chunks) AppendChunk(png, type, data);
    if (s.emptyIdatFirst) AppendChunk(png, "IDAT", {});
    const std::size_t piece = s.idatBytes ? s.idatBytes : std::max<std::size_t>(zlib.size(), 1);
    for (std::size_t at = 0; at < zlib.size(); at += piece)
        AppendChunk(png, "IDAT", std::vector<std::uint8_t>(zlib.begin() + static_cast<std::ptrdiff_t>(at),
                                       zlib.begin() + static_cast<std::ptrdiff_t>(std::min(zlib.size(), at + piece))));
    AppendChunk(png, "IEND", {});
    return png;
}


}  // namespace tarntest
