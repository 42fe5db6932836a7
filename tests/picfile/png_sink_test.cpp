// The PNG reader filling a destination it does not own: rows in any layout
// (bottom-up, padded), four bytes a pixel whatever the file holds, and the
// alpha in a plane of its own, told the real shape once before any row and
// finished once after the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "picfile/sink.h"
#include "tests/picfile/picfile_folder.h"
#include "tests/png_craft.h"

namespace tarntest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the reader BGRA rows laid out bottom-up with 3 bytes of padding,
// and an alpha plane; counts the calls.
class BottomUpBgraSink : public tarnhost::PictureSink {
public:
    bool Begin(const tarnhost::FoundPicture& shape, tarnhost::RowsToFill* rows, std::string*) override {
        ++begins;
        found = shape;
        stride = static_cast<std::ptrdiff_t>(shape.width) * 4 + 3;
        pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(found.height), 0xEE);
        alpha.assign(static_cast<std::size_t>(found.width) * static_cast<std::size_t>(found.height), 0xEE);
        rows->first = pixels.data() + (found.height - 1) * stride;
        rows->stride = -stride;
        rows->channels = 4;
        rows->alphaFirst = alpha.data();
        rows->alphaStride = found.width;
        return true;
    }
    bool Done(std::string*) override {
        ++dones;
        return true;
    }
    // Pixel (x, y) as the reader left it, y 0 the top.
    const std::uint8_t* At(std::int32_t x, std::int32_t y) const {
        return pixels.data() + (found.height - 1 - y) * stride + 4 * x;
    }

    int begins = 0, dones = 0;
    tarnhost::FoundPicture found;
    std::ptrdiff_t stride = 0;
    Bytes pixels, alpha;
};

Bytes Png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType, std::uint8_t interlace,
          const Bytes& lines, const PngChunks& before = {}) {
    return PngFile(width, height, depth, colourType, interlace, Deflated(lines), before);
}

// Every kind of pixel the file can hold comes out as the Image reader's
// pixels widened to BGRA (grey in all three colour bytes, 255 where there
// is no alpha), with byte 3 in the alpha plane too.
TEST(PngSinkTest, RowsOfAnyLayoutGetBgraAndTheAlphaPlane) {
    const PicfileFolder folder("png-sink");
    ASSERT_TRUE(folder.Made());
    const struct {
        const char* what;
        Bytes file;
        int channels;
    } cases[] = {
        // 3 x 2 pixels; each scan line a filter byte (0) and its samples.
        {"grey, 1 bit", Png(3, 2, 1, 0, 0, {0, 0xA0, 0, 0x40}), 1},
        {"grey, 8 bits", Png(3, 2, 8, 0, 0, {0, 1, 2, 3, 0, 4, 5, 6}), 1},
        {"grey with alpha", Png(3, 2, 8, 4, 0, {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}), 4},
        {"grey with a transparent level", Png(3, 2, 8, 0, 0, {0, 1, 2, 3, 0, 4, 2, 6}, {{"tRNS", {0, 2}}}), 4},
        {"RGB", Png(3, 2, 8, 2, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18}), 3},
        {"palette with alphas",
         Png(3, 2, 8, 3, 0, {0, 0, 1, 2, 0, 2, 1, 0}, {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {7, 8}}}),
         4},
        {"grey with alpha, 16 bits",
         Png(3, 2, 16, 4, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}),
         4},
        // Interlaced 3 x 2: passes 1, 4 and 6 give (0, 0), (2, 0) and (1, 0),
        // pass 7 the whole of row 1.
        {"RGBA, interlaced",
         Png(3, 2, 8, 6, 1, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9, 10, 11, 12, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}),
         4},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Store("s.png", c.file);
        tarnhost::Image expected;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(path, &expected, &error)) << c.what << ": " << error;
        ASSERT_EQ(expected.channels, c.channels) << c.what;

        BottomUpBgraSink sink;
        ASSERT_TRUE(tarnhost::ReadPicture(path, sink, &error)) << c.what << ": " << error;
        EXPECT_EQ(sink.begins, 1) << c.what;
        EXPECT_EQ(sink.dones, 1) << c.what;
        EXPECT_EQ(sink.found.format, tarnhost::SourceFormat::Png) << c.what;
        EXPECT_EQ(sink.found.channels, c.channels) << c.what;
        EXPECT_EQ(sink.found.alpha, c.channels == 4) << c.what;
        for (std::int32_t y = 0; y < expected.height; ++y) {
            for (std::int32_t x = 0; x < expected.width; ++x) {
                const std::uint8_t* e =
                    expected.pixels.data() + (static_cast<std::size_t>(y) * expected.width + x) * c.channels;
                const std::uint8_t want[4] = {e[0], c.channels == 1 ? e[0] : e[1], c.channels == 1 ? e[0] : e[2],
                                              c.channels == 4 ? e[3] : std::uint8_t{255}};
                const std::uint8_t* got = sink.At(x, y);
                EXPECT_EQ(Bytes(got, got + 4), Bytes(want, want + 4)) << c.what << " at " << x << ", " << y;
                EXPECT_EQ(sink.alpha[static_cast<std::size_t>(y) * expected.width + x], want[3])
                    << c.what << " at " << x << ", " << y;
            }
            // The padding after each row is left alone.
            const std::uint8_t* pad = sink.At(expected.width, y);
            EXPECT_EQ(Bytes(pad, pad + 3), Bytes(3, 0xEE)) << c.what << " row " << y;
        }
    }
}

}  // namespace
}  // namespace tarntest
