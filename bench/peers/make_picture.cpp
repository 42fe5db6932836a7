// Pictures larger than `tarn-host sample` draws (8192 a side at most), for
// the comparison's large rows: gradients in red and green, a checker in
// blue, a little noise so that PNG's filters and zlib have work, and alpha
// fading from left to right.  A .bmp is a bottom-up 32-bit BI_RGB BMP (the
// alpha in byte 3), a .png RGBA at zlib level 1, each row Sub-filtered.
// Written a row at a time, in any size up to 65535 a side.
//   make_picture WIDTH HEIGHT OUT.bmp|OUT.png
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Put32(std::uint8_t* at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) at[big ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Pixel x of row y from the top, as R, G, B, A.
void Pixel(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t* p) {
    const std::uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 29;
    p[0] = static_cast<std::uint8_t>(std::uint64_t(x) * 255 / w + noise);
    p[1] = static_cast<std::uint8_t>(std::uint64_t(y) * 255 / h + noise);
    p[2] = static_cast<std::uint8_t>(((x >> 6 ^ y >> 6) & 1 ? 200 : 40) + noise);
    p[3] = static_cast<std::uint8_t>(255 - std::uint64_t(x) * 255 / w);
}

void Chunk(std::FILE* f, const char* type, const std::uint8_t* data, std::uint32_t n) {
    std::uint8_t head[8], tail[4];
    Put32(head, n, true);
    std::copy(type, type + 4, head + 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n) crc = crc32(crc, data, n);
    Put32(tail, static_cast<std::uint32_t>(crc), true);
    std::fwrite(head, 1, 8, f);
    if (n) std::fwrite(data, 1, n, f);
    std::fwrite(tail, 1, 4, f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 1;
    const std::uint32_t w = std::uint32_t(std::atol(argv[1])), h = std::uint32_t(std::atol(argv[2]));
    const std::string out = argv[3];
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || w < 1 || h < 1 || w > 65535 || h > 65535) return 1;
    std::vector<std::uint8_t> row(4 * std::size_t(w) + 1);
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".bmp") == 0) {
        const std::uint32_t size = 4 * w * h;  // 65535^2 * 4 wraps; the field is advisory
        std::uint8_t head[54] = {'B', 'M'};
        Put32(head + 2, 54 + size, false), Put32(head + 10, 54, false), Put32(head + 14, 40, false);
        Put32(head + 18, w, false), Put32(head + 22, h, false);
        head[26] = 1, head[28] = 32;
        Put32(head + 34, size, false), Put32(head + 38, 2835, false), Put32(head + 42, 2835, false);
        std::fwrite(head, 1, sizeof head, f);
        for (std::uint32_t y = h; y-- > 0;) {
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t p[4];
                Pixel(x, y, w, h, p);
                row[4 * x] = p[2], row[4 * x + 1] = p[1], row[4 * x + 2] = p[0], row[4 * x + 3] = p[3];
            }
            std::fwrite(row.data(), 1, 4 * std::size_t(w), f);
        }
        return std::fclose(f) == 0 ? 0 : 1;
    }
    static const std::uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    std::fwrite(signature, 1, 8, f);
    std::uint8_t ihdr[13] = {};
    Put32(ihdr, w, true), Put32(ihdr + 4, h, true);
    ihdr[8] = 8, ihdr[9] = 6;
    Chunk(f, "IHDR", ihdr, sizeof ihdr);
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) return 1;
    std::vector<std::uint8_t> packed(1 << 20);
    for (std::uint32_t y = 0; y <= h; ++y) {
        if (y < h) {
            row[0] = 1;  // Sub
            std::uint8_t prior[4] = {};
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t p[4];
                Pixel(x, y, w, h, p);
                for (int c = 0; c < 4; ++c) row[1 + 4 * x + c] = static_cast<std::uint8_t>(p[c] - prior[c]), prior[c] = p[c];
            }
            z.next_in = row.data(), z.avail_in = static_cast<uInt>(row.size());
        }
        do {
            z.next_out = packed.data(), z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
            const std::uint32_t made = static_cast<std::uint32_t>(packed.size() - z.avail_out);
            if (made) Chunk(f, "IDAT", packed.data(), made);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Chunk(f, "IEND", nullptr, 0);
    return std::fclose(f) == 0 ? 0 : 1;
}
