// The PNG reader's fast loops held to plain ones: every set of row loops
// this processor runs (the plain set, and those of each instruction level)
// against the byte-at-a-time reference, and whole files of every kind, wide
// and odd-sized, many scan lines (more than the reader inflates at a time)
// in several IDAT chunks, read as libpng reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "picfile/png.h"
#include "tests/picfile/picfile_folder.h"
#include "tests/png_craft.h"
#include "tests/png_oracle.h"

#if defined(TARN_HAVE_LIBPNG)
#include <zlib.h>
#endif

namespace tarntest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using tarnhost::PngRowLoops;

// The sets this processor runs; the reader runs the last.
std::vector<const PngRowLoops*> Sets() {
    const std::vector<const PngRowLoops*> sets = tarnhost::PngRowLoopsOfThisProcessor();
    EXPECT_EQ(sets.front()->name, std::string("plain"));
    EXPECT_EQ(sets.back(), &tarnhost::ChosenPngRowLoops());
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        EXPECT_EQ(sets.back()->name, std::string("sse2"));
    }
#endif
    return sets;
}

// Every filter, every pixel size, lengths around the loops' blocks (16
// bytes) and the end of a line, random bytes and all-ones bytes (the
// average's sum overflows a byte), against a line above or zeros.
TEST(PngFastRowsTest, FiltersUndoneAsTheBytewiseLoopsUndoThem) {
    for (const PngRowLoops* set : Sets()) {
        std::mt19937 random(2026);
        const std::size_t pixelSizes[] = {1, 2, 3, 4, 6, 8};
        const std::size_t pixelCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 333, 1001};
        int compared = 0;
        for (std::size_t bpp : pixelSizes) {
            for (std::size_t pixels : pixelCounts) {
                const std::size_t n = bpp * pixels;
                for (std::uint8_t filter = 0; filter <= 5; ++filter) {
                    for (int kind = 0; kind < 3; ++kind) {  // random; all 0xFF; random over zeros
                        Bytes line(n), prior(n);
                        for (std::size_t i = 0; i < n; ++i) {
                            line[i] = kind == 1 ? 0xFF : static_cast<std::uint8_t>(random());
                            prior[i] = kind == 1 ? 0xFF : kind == 2 ? 0 : static_cast<std::uint8_t>(random());
                        }
                        Bytes fast = line, plain = line;
                        const bool fastOk = set->unfilter(filter, bpp, fast.data(), prior.data(), n);
                        const bool plainOk = tarnhost::UnfilterLinePlain(filter, bpp, plain.data(), prior.data(), n);
                        const std::string what = std::string(set->name) + ": filter " + std::to_string(filter) + ", " + std::to_string(bpp) +
                                                 "-byte pixels, " + std::to_string(pixels) + " of them, kind " +
                                                 std::to_string(kind);
                        EXPECT_EQ(fastOk, filter <= 4) << what;
                        EXPECT_EQ(plainOk, filter <= 4) << what;
                        EXPECT_EQ(fast, plain) << what;
                        ++compared;
                    }
                }
            }
        }
        EXPECT_EQ(compared, 6 * 16 * 6 * 3);
    }
}

// Two Paeth lines undone together are the two undone one after the other
// by the plain loop, the second against the first.
TEST(PngFastRowsTest, PaethLinesUndoneInPairsAsOneByOne) {
    for (const PngRowLoops* set : Sets()) {
        std::mt19937 random(4);
        const std::size_t pixelSizes[] = {1, 2, 3, 4, 6, 8};
        const std::size_t pixelCounts[] = {1, 2, 3, 5, 16, 17, 333};
        for (std::size_t bpp : pixelSizes) {
            for (std::size_t pixels : pixelCounts) {
                for (int kind = 0; kind < 2; ++kind) {  // random; random over zeros
                    const std::size_t n = bpp * pixels;
                    Bytes first(n), second(n), prior(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        first[i] = static_cast<std::uint8_t>(random());
                        second[i] = static_cast<std::uint8_t>(random());
                        prior[i] = kind == 1 ? 0 : static_cast<std::uint8_t>(random());
                    }
                    Bytes plainFirst = first, plainSecond = second;
                    set->unfilterPaethPair(bpp, first.data(), second.data(), prior.data(), n);
                    ASSERT_TRUE(tarnhost::UnfilterLinePlain(4, bpp, plainFirst.data(), prior.data(), n));
                    ASSERT_TRUE(tarnhost::UnfilterLinePlain(4, bpp, plainSecond.data(), plainFirst.data(), n));
                    const std::string what = std::string(set->name) + ": " + std::to_string(bpp) + "-byte pixels, " +
                                             std::to_string(pixels) + " of them, kind " + std::to_string(kind);
                    EXPECT_EQ(first, plainFirst) << what;
                    EXPECT_EQ(second, plainSecond) << what;
                }
            }
        }
    }
}

// RGBA as BGRA with the alphas beside, for counts around the loops'
// blocks (16 pixels), with and without an alpha row: as a plain loop makes
// them.
TEST(PngFastRowsTest, RgbaSwappedAsThePlainLoopSwapsIt) {
    for (const PngRowLoops* set : Sets()) {
        std::mt19937 random(9);
        for (std::size_t count : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1001u}) {
            for (bool withAlpha : {true, false}) {
                Bytes line(4 * count);
                for (auto& v : line) v = static_cast<std::uint8_t>(random());
                Bytes want(4 * count), wantAlpha(count, 0xEE);
                for (std::size_t i = 0; i < count; ++i) {
                    want[4 * i] = line[4 * i + 2], want[4 * i + 1] = line[4 * i + 1];
                    want[4 * i + 2] = line[4 * i], want[4 * i + 3] = line[4 * i + 3];
                    if (withAlpha) wantAlpha[i] = line[4 * i + 3];
                }
                Bytes row(4 * count, 0xEE), alpha(count, 0xEE);
                set->rgbaToBgra(line.data(), count, row.data(), withAlpha ? alpha.data() : nullptr);
                const std::string what = std::string(set->name) + ": " + std::to_string(count) + " pixels" +
                                         (withAlpha ? ", alpha" : "");
                EXPECT_EQ(row, want) << what;
                EXPECT_EQ(alpha, wantAlpha) << what;
            }
        }
    }
}

// Paeth lines are undone two at a time, but never across the end of an
// interlaced pass: the next pass starts again from a line of zeros.  A
// picture whose passes 1 and 2 have lines of the same length and an odd
// number of them, so that pass 1's last line is left without a partner,
// every line Paeth-filtered (as a writer filters: each byte less its
// prediction), reads as the pixels it was made of.
TEST(PngFastRowsTest, PaethPairsStopAtTheEndOfAnInterlacedPass) {
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    const PicfileFolder folder("png-paeth-passes");
    ASSERT_TRUE(folder.Made());
    std::mt19937 random(23);
    for (const std::uint8_t colourType : {std::uint8_t{6}, std::uint8_t{2}}) {  // 4- and 3-byte pixels
        const std::size_t bpp = colourType == 6 ? 4 : 3;
        const std::uint32_t width = 16, height = 24;  // passes 1 and 2: 3 lines of 2 pixels
        Bytes rgba(width * height * bpp);
        for (auto& v : rgba) v = static_cast<std::uint8_t>(random());
        Bytes lines;
        for (const auto& pass : passes) {
            Bytes prior;
            for (std::uint32_t y = pass[1]; y < height; y += pass[3]) {
                Bytes raw;
                for (std::uint32_t x = pass[0]; x < width; x += pass[2])
                    raw.insert(raw.end(), rgba.begin() + (y * width + x) * bpp, rgba.begin() + (y * width + x + 1) * bpp);
                if (prior.empty()) prior.assign(raw.size(), 0);
                lines.push_back(4);
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    const int a = i >= bpp ? raw[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
                    lines.push_back(static_cast<std::uint8_t>(raw[i] - paeth(a, b, c)));
                }
                prior = raw;
            }
        }
        const std::string path = folder.Store("p.png", PngFile(width, height, 8, colourType, 1, Deflated(lines)));
        tarnhost::Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(path, &img, &error)) << error;
        Bytes want(rgba.size());
        for (std::size_t i = 0; i < rgba.size(); i += bpp) {
            want[i] = rgba[i + 2], want[i + 1] = rgba[i + 1], want[i + 2] = rgba[i];
            if (bpp == 4) want[i + 3] = rgba[i + 3];
        }
        EXPECT_TRUE(img.pixels == want) << bpp << "-byte pixels";
    }
}

#if defined(TARN_HAVE_LIBPNG)
// Scan-line bytes of a picture, filter bytes included, pass by pass.
std::size_t ScanBytes(std::uint32_t width, std::uint32_t height, std::size_t bitsPerPixel, bool interlaced) {
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const auto count = [](std::uint32_t size, int first, int step) {
        return size > static_cast<std::uint32_t>(first) ? (size - first + step - 1) / step : 0;
    };
    if (!interlaced) return ((width * bitsPerPixel + 7) / 8 + 1) * height;
    std::size_t bytes = 0;
    for (const auto& p : passes) {
        const std::uint32_t w = count(width, p[0], p[2]), h = count(height, p[1], p[3]);
        if (w && h) bytes += ((w * bitsPerPixel + 7) / 8 + 1) * h;
    }
    return bytes;
}

// Random scan lines with random filters: whatever they unfilter to, both
// readers must make the same of it.  Line starts are found by walking the
// passes again, so each line gets a filter byte of 0 to 4.
Bytes RandomScanLines(std::mt19937& random, std::uint32_t width, std::uint32_t height, std::size_t bitsPerPixel,
                      bool interlaced) {
    Bytes lines(ScanBytes(width, height, bitsPerPixel, interlaced));
    for (auto& v : lines) v = static_cast<std::uint8_t>(random());
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::size_t at = 0;
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const auto count = [](std::uint32_t size, int first, int step) {
            return size > static_cast<std::uint32_t>(first) ? (size - first + step - 1) / step : 0;
        };
        const std::uint32_t w = interlaced ? count(width, passes[pass][0], passes[pass][2]) : width;
        const std::uint32_t h = interlaced ? count(height, passes[pass][1], passes[pass][3]) : height;
        if (!w || !h) continue;
        const std::size_t line = (w * bitsPerPixel + 7) / 8 + 1;
        for (std::uint32_t y = 0; y < h; ++y, at += line) lines[at] = static_cast<std::uint8_t>(random() % 5);
    }
    return lines;
}

// A PNG of `lines`, deflated by zlib and cut into IDAT chunks of `chunk`
// bytes.
Bytes ZlibPng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
              bool interlaced, const Bytes& lines, const PngChunks& before, std::size_t chunk) {
    uLongf size = compressBound(static_cast<uLong>(lines.size()));
    Bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, lines.data(), static_cast<uLong>(lines.size()), 6), Z_OK);
    z.resize(size);
    Bytes png = PngFile(width, height, depth, colourType, interlaced, {}, before);
    // Drop the empty IDAT and IEND PngFile ended with; put the pieces in.
    png.resize(png.size() - 24);
    for (std::size_t at = 0; at < z.size(); at += chunk)
        AppendChunk(png, "IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                                       z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + chunk))));
    AppendChunk(png, "IEND", {});
    return png;
}

// Four bytes a pixel and an alpha plane, the rows packed.
class BgraSink : public tarnhost::PictureSink {
public:
    bool Begin(const tarnhost::FoundPicture& shape, tarnhost::RowsToFill* rows, std::string*) override {
        found = shape;
        const std::size_t count = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
        pixels.assign(4 * count, 0xEE);
        alpha.assign(count, 0xEE);
        rows->first = pixels.data();
        rows->stride = 4 * shape.width;
        rows->channels = 4;
        rows->alphaFirst = alpha.data();
        rows->alphaStride = shape.width;
        return true;
    }
    tarnhost::FoundPicture found;
    Bytes pixels, alpha;
};

// Every colour type and bit depth, plain and interlaced, odd widths from a
// pixel to more than a thousand, each line filtered at random: the image
// reader's pixels are libpng's, and a sink of four bytes a pixel with an
// alpha plane gets libpng's pixels widened (grey into all three colour
// bytes, 255 for no alpha).
TEST(PngFastRowsTest, WideFilteredFilesReadAsLibpngReadsThem) {
    const PicfileFolder folder("png-fast-rows");
    ASSERT_TRUE(folder.Made());
    const std::string path = folder.Path("f.png");
    std::mt19937 random(18);
    static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    const struct {
        std::uint8_t colourType, depth;
    } kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const struct {
        std::uint32_t width, height;
        std::size_t chunk;  // IDAT size
    } sizes[] = {{1, 5, 7}, {17, 9, 100}, {333, 31, 8192}, {1001, 3, 65536},
                 // more scan-line bytes than the reader inflates at a time
                 {517, 700, 30011}};
    int compared = 0;
    for (const auto& kind : kinds) {
        for (const auto& size : sizes) {
            for (bool interlaced : {false, true}) {
                for (bool transparent : {false, true}) {
                    if (transparent && (kind.colourType & 4)) continue;  // alpha already
                    if (size.height == 700 && (kind.depth != 8 || transparent)) continue;  // the big ones: 8 bits
                    const std::size_t bits = static_cast<std::size_t>(samples[kind.colourType]) * kind.depth;
                    PngChunks before;
                    if (kind.colourType == 3) {
                        Bytes palette(3 * (std::size_t{1} << kind.depth));
                        for (auto& v : palette) v = static_cast<std::uint8_t>(random());
                        before.push_back({"PLTE", palette});
                        const Bytes alphas = {0, 99, 255, 7};
                        if (transparent)
                            before.push_back({"tRNS", Bytes(alphas.begin(), alphas.begin() + (kind.depth == 1 ? 2 : 4))});
                    } else if (transparent) {
                        // A transparent level or colour of zeros: off the
                        // byte-wise converters, onto the sample-wise one.
                        before.push_back({"tRNS", Bytes(kind.colourType == 0 ? 2 : 6, 0)});
                    }
                    const Bytes lines = RandomScanLines(random, size.width, size.height, bits, interlaced);
                    const Bytes file = ZlibPng(size.width, size.height, kind.depth, kind.colourType, interlaced,
                                               lines, before, size.chunk);
                    folder.Store("f.png", file);
                    const std::string what = "type " + std::to_string(kind.colourType) + ", " +
                                             std::to_string(kind.depth) + " bits, " + std::to_string(size.width) +
                                             " x " + std::to_string(size.height) +
                                             (interlaced ? ", interlaced" : "") + (transparent ? ", tRNS" : "");
                    tarnhost::Image theirs, ours;
                    std::string error;
                    ASSERT_TRUE(LibpngDecode(file, &theirs)) << what;
                    ASSERT_TRUE(tarnhost::ReadImage(path, &ours, &error)) << what << ": " << error;
                    EXPECT_EQ(ours.channels, theirs.channels) << what;
                    EXPECT_TRUE(ours.pixels == theirs.pixels) << what;

                    BgraSink sink;
                    ASSERT_TRUE(tarnhost::ReadPicture(path, sink, &error)) << what << ": " << error;
                    const std::size_t count = std::size_t{size.width} * size.height;
                    const std::size_t c = static_cast<std::size_t>(theirs.channels);
                    Bytes wantPixels(4 * count), wantAlpha(count);
                    for (std::size_t i = 0; i < count; ++i) {
                        const std::uint8_t* e = theirs.pixels.data() + i * c;
                        const std::uint8_t px[4] = {e[0], c == 1 ? e[0] : e[1], c == 1 ? e[0] : e[2],
                                                    c == 4 ? e[3] : std::uint8_t{255}};
                        std::copy(px, px + 4, wantPixels.begin() + static_cast<std::ptrdiff_t>(4 * i));
                        wantAlpha[i] = px[3];
                    }
                    EXPECT_TRUE(sink.pixels == wantPixels) << what;
                    EXPECT_TRUE(sink.alpha == wantAlpha) << what;
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 218);
}
#endif

}  // namespace
}  // namespace tarntest
