// What `tarn-host extract --flags 7` of a 32-bit BMP cannot do without: the
// pixels read with plain reads, split into red, green and blue, and written
// as three binary PGMs, top row first.  No library, one thread, a band of
// rows at a time; the floor the whole-process figures are set against.
//   bytes_extract PICTURE.bmp OUTDIR
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ReadAt(int fd, std::uint8_t* to, std::size_t n, off_t at) {
    while (n) {
        const ssize_t got = pread(fd, to, n, at);
        if (got <= 0) return false;
        to += got, n -= static_cast<std::size_t>(got), at += got;
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* from, std::size_t n) {
    while (n) {
        const ssize_t put = write(fd, from, n);
        if (put <= 0) return false;
        from += put, n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const int in = open(argv[1], O_RDONLY);
    std::uint8_t head[54];
    if (in < 0 || !ReadAt(in, head, sizeof head, 0)) return 1;
    const auto u32 = [&](int at) {
        return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 | std::uint32_t(head[at + 2]) << 16 |
               std::uint32_t(head[at + 3]) << 24;
    };
    const std::int32_t width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
    if (head[0] != 'B' || head[1] != 'M' || head[28] != 32 || width <= 0 || height == 0) return 1;
    const bool bottomUp = height > 0;
    const std::size_t w = std::size_t(width), h = std::size_t(bottomUp ? height : -std::int64_t(height));
    const off_t pixels = u32(10);
    const std::size_t line = 4 * w, band = std::max<std::size_t>(1, (std::size_t(4) << 20) / line);

    const char* names[3] = {"RedChannel", "GreenChannel", "BlueChannel"};
    int out[3];
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int c = 0; c < 3; ++c) {
        out[c] = open((std::string(argv[2]) + "/" + names[c] + ".pgm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out[c] < 0 || !WriteAll(out[c], reinterpret_cast<const std::uint8_t*>(header.data()), header.size()))
            return 1;
    }
    std::vector<std::uint8_t> rows(band * line), planes[3];
    for (auto& p : planes) p.resize(band * w);
    for (std::size_t y = 0; y < h; y += band) {
        const std::size_t n = std::min(band, h - y);
        // Rows y .. y + n - 1 from the top; in a bottom-up file they lie
        // together too, the other way round.
        const std::size_t first = bottomUp ? h - y - n : y;
        if (!ReadAt(in, rows.data(), n * line, pixels + off_t(first * line))) return 1;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* s = rows.data() + (bottomUp ? n - 1 - k : k) * line;
            std::uint8_t *r = planes[0].data() + k * w, *g = planes[1].data() + k * w, *b = planes[2].data() + k * w;
            for (std::size_t x = 0; x < w; ++x) b[x] = s[4 * x], g[x] = s[4 * x + 1], r[x] = s[4 * x + 2];
        }
        for (int c = 0; c < 3; ++c)
            if (!WriteAll(out[c], planes[c].data(), n * w)) return 1;
    }
    for (int c = 0; c < 3; ++c)
        if (close(out[c])) return 1;
    return 0;
}
