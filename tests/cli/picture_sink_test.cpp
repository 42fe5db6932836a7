// Files read straight into the host's pictures: what lands in a host
// picture, row by row in memory order, is what the Image reader gives and
// what the file holds, for every BMP and PGM layout, both picture kinds,
// a strict and a lenient host; PGM levels are rounded; sizes past a limit
// are refused before memory is set aside.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "tests/bmp_craft.h"
#include "tests/picture_write.h"
#include "cli/host_sinks.h"
#include "picfile/sink.h"
#include "host/host.h"
#include "tests/cli_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarnhost::Host;
using tarnhost::Image;

std::uint8_t Mix(std::uint32_t x, std::uint32_t y, std::uint32_t k) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ k * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return static_cast<std::uint8_t>(h >> 24);
}

// A file and what a reader must make of it: pixels top row first, packed.
struct Sample {
    Bytes file;
    int channels = 0;
    Bytes pixels;
};

enum Palette { kNone, kGreyIdentity, kGreyShuffled, kColour };

// A BI_RGB BMP of the given layout, written the plain way: row by row,
// each padded to four bytes.
Sample MakeBmp(std::int32_t width, std::int32_t height, int depth, bool topDown, Palette palette) {
    tarntest::BmpLayout layout;
    for (std::uint32_t i = 0; palette != kNone && i < 256; ++i) {
        const std::uint32_t grey = palette == kGreyIdentity ? i : (i * 167 + 13) & 255;
        layout.palette.push_back(palette == kColour ? Mix(i, 1, 2) | Mix(i, 3, 4) << 8 | Mix(i, 5, 6) << 16
                                                    : grey | grey << 8 | grey << 16);
    }
    layout.width = width;
    layout.height = topDown ? -height : height;
    layout.depth = static_cast<std::uint16_t>(depth);
    Sample s;
    s.channels = depth == 8 ? (palette == kColour ? 3 : 1) : depth / 8;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
            if (depth != 8) {
                for (int c = 0; c < s.channels; ++c) {
                    layout.pixels.push_back(Mix(ux, uy, static_cast<std::uint32_t>(c)));
                    s.pixels.push_back(layout.pixels.back());
                }
                continue;
            }
            layout.pixels.push_back(Mix(ux, uy, 9));
            const std::uint32_t entry = layout.palette[layout.pixels.back()];
            for (int c = 0; c < s.channels; ++c) s.pixels.push_back(static_cast<std::uint8_t>(entry >> (8 * c)));
        }
    }
    s.file = tarntest::BmpFile(layout);
    return s;
}

// The level a PGM sample stands for, 0..255, to the nearest.
std::uint8_t Level(unsigned v, unsigned maxval) {
    return static_cast<std::uint8_t>(std::floor(v * 255.0 / maxval + 0.5));
}

Sample MakePgm(std::int32_t width, std::int32_t height, unsigned maxval) {
    Sample s;
    s.channels = 1;
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                               std::to_string(maxval) + "\n";
    s.file.assign(header.begin(), header.end());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const unsigned v = Mix(x, y, 7) % (maxval + 1);
            s.file.push_back(static_cast<std::uint8_t>(v));
            s.pixels.push_back(Level(v, maxval));
        }
    return s;
}

std::string Store(const std::string& folder, const std::string& name, const Bytes& content) {
    const std::string path = folder + "/" + name;
    std::ofstream out(tarnhost::PathOf(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
}

// The host's picture's rows in memory order, row bytes only.
Bytes PictureRows(Host& host, tarn::REALobject picture) {
    tarnhost::PixelView view;
    EXPECT_TRUE(host.PixelsOf(picture, &view));
    Bytes rows;
    const std::size_t rowBytes = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.depth / 8);
    for (std::int32_t y = 0; y < view.height; ++y) {
        const std::uint8_t* row = view.pixels + static_cast<std::ptrdiff_t>(y) * view.stride;
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return rows;
}

// Hosts as tarn-host makes them and as --strict does, with either kind of
// picture (packed ones with padding at each row end).
struct HostKind {
    const char* name;
    bool strict;
    bool packed;
};
constexpr HostKind kHostKinds[] = {
    {"lenient section", false, false},
    {"lenient packed", false, true},
    {"strict section", true, false},
    {"strict packed", true, true},
};

void Configure(Host& host, const HostKind& kind) {
    host.strict = kind.strict ? tarnhost::StrictSettings::All() : tarnhost::StrictSettings::None();
    if (kind.packed) {
        host.pictures.kind = 1;
        host.pictures.rowPadding = 3;
    }
}

// The file read into a new picture of a host of this kind (a PNG's alpha
// as its mask), a BMP or PGM at DEPTH.
tarnhost::Ref ReadIntoHost(Host& host, const HostKind& kind, const std::string& path,
                           tarnhost::PictureDepth depth = tarnhost::PictureDepth::k32) {
    Configure(host, kind);
    tarnhost::HostPictureSink sink(host, true, depth);
    std::string error;
    EXPECT_TRUE(tarnhost::ReadPicture(path, sink, &error)) << error;
    return sink.Take();
}

// Pixels of `channels` bytes as a 32-bit picture holds them: grey as
// B = G = R, a fourth byte of 255 where the file has none.
Bytes As32Bit(const Bytes& pixels, int channels) {
    if (channels == 4) return pixels;
    Bytes out;
    for (std::size_t at = 0; at < pixels.size(); at += static_cast<std::size_t>(channels)) {
        for (int c = 0; c < 3; ++c) out.push_back(pixels[at + (channels == 1 ? 0 : static_cast<std::size_t>(c))]);
        out.push_back(255);
    }
    return out;
}

// Reads the file every way: into an Image, and into a host picture of each
// kind, where it must land in memory order top row first: at the file's
// own depth, and by default as a 32-bit picture.
void ExpectReadAlike(const std::string& path, const Sample& s) {
    Image image;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(path, &image, &error)) << error;
    EXPECT_EQ(image.channels, s.channels);
    EXPECT_TRUE(image.pixels == s.pixels) << "the Image reader";
    for (const HostKind& kind : kHostKinds) {
        SCOPED_TRACE(kind.name);
        Host host;
        const tarnhost::Ref picture = ReadIntoHost(host, kind, path, tarnhost::PictureDepth::kFile);
        ASSERT_TRUE(picture);
        EXPECT_FALSE(host.MaskOf(picture.get())) << "a BMP or PGM has no alpha to make a mask of";
        tarnhost::PixelView view;
        ASSERT_TRUE(host.PixelsOf(picture.get(), &view));
        EXPECT_EQ(view.depth, s.channels * 8);
        EXPECT_TRUE(PictureRows(host, picture.get()) == s.pixels) << "the host picture at the file's depth";
        if (kind.strict != kind.packed) continue;  // two kinds are enough for the widening
        const tarnhost::Ref wide = ReadIntoHost(host, kind, path);
        ASSERT_TRUE(wide);
        EXPECT_FALSE(host.MaskOf(wide.get()));
        ASSERT_TRUE(host.PixelsOf(wide.get(), &view));
        EXPECT_EQ(view.depth, 32);
        EXPECT_TRUE(PictureRows(host, wide.get()) == As32Bit(s.pixels, s.channels)) << "the 32-bit host picture";
    }
}

TEST(PictureSinkTest, BmpsLandInTheHostsPicturesAsTheImageReaderReadsThem) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        int depth;
        bool topDown;
        Palette palette;
    };
    const Case cases[] = {
        {"32 bits, bottom-up", 7, 5, 32, false, kNone},
        {"32 bits, top-down", 7, 5, 32, true, kNone},
        {"24 bits, bottom-up, padded rows", 5, 4, 24, false, kNone},
        {"24 bits, top-down, padded rows", 13, 3, 24, true, kNone},
        {"one pixel", 1, 1, 24, false, kNone},
        {"8 bits, grey palette of its own levels", 3, 6, 8, false, kGreyIdentity},
        {"8 bits, grey palette shuffled", 9, 4, 8, true, kGreyShuffled},
        {"8 bits, colour palette", 11, 3, 8, false, kColour},
        // Large enough to be read in bands on several threads.
        {"32 bits, bottom-up, in bands", 3001, 3001, 32, false, kNone},
        {"24 bits, top-down, in bands", 4001, 2999, 24, true, kNone},
        {"8 bits, grey levels, bottom-up, in bands", 6001, 6001, 8, false, kGreyIdentity},
    };
    const std::string folder = tarntest::TempFolder("picture-sink-bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sample s = MakeBmp(c.width, c.height, c.depth, c.topDown, c.palette);
        ExpectReadAlike(Store(folder, "s.bmp", s.file), s);
    }
}

TEST(PictureSinkTest, PgmsLandInTheHostsPicturesWithTheirLevelsRounded) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        unsigned maxval;
    };
    // Maxvals whose levels fall between two bytes: 2 gives 127.5 for 1,
    // which is 128, and truncation would give 127.
    const Case cases[] = {
        {"maxval 255, odd width", 5, 3, 255}, {"maxval 1", 4, 2, 1},     {"maxval 2", 3, 3, 2},
        {"maxval 3", 6, 2, 3},                {"maxval 7", 7, 1, 7},     {"maxval 10", 9, 2, 10},
        {"maxval 100", 8, 4, 100},            {"maxval 254", 5, 5, 254}, {"in bands", 7001, 5001, 255},
        {"maxval 200, in bands", 7001, 5001, 200},
    };
    const std::string folder = tarntest::TempFolder("picture-sink-pgm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sample s = MakePgm(c.width, c.height, c.maxval);
        ExpectReadAlike(Store(folder, "s.pgm", s.file), s);
    }
    // Every level of every small maxval, against the rounded quotient.
    for (unsigned maxval = 1; maxval < 255; ++maxval) {
        Bytes file;
        const std::string header = "P5\n" + std::to_string(maxval + 1) + " 1\n" + std::to_string(maxval) + "\n";
        file.assign(header.begin(), header.end());
        Bytes levels;
        for (unsigned v = 0; v <= maxval; ++v) {
            file.push_back(static_cast<std::uint8_t>(v));
            levels.push_back(Level(v, maxval));
        }
        Image image;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store(folder, "l.pgm", file), &image, &error)) << error;
        EXPECT_TRUE(image.pixels == levels) << "maxval " << maxval;
    }
}

TEST(PictureSinkTest, APngsAlphaBecomesTheMaskOfA32BitPicture) {
    const std::string folder = tarntest::TempFolder("picture-sink-png");
    for (const int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        Image source;
        source.width = 5;
        source.height = 3;
        source.channels = channels;
        for (std::int32_t i = 0; i < 15 * channels; ++i) source.pixels.push_back(Mix(i, 1, 1));
        const std::string path = folder + "/s.png";
        std::string error;
        ASSERT_TRUE(tarntest::WritePng(path, source, &error)) << error;
        Image bgra;
        tarnhost::ImageSink imageSink(&bgra, true);
        ASSERT_TRUE(tarnhost::ReadPicture(path, imageSink, &error)) << error;
        ASSERT_EQ(bgra.channels, 4);
        for (const HostKind& kind : kHostKinds) {
            SCOPED_TRACE(kind.name);
            Host host;
            const tarnhost::Ref picture = ReadIntoHost(host, kind, path);
            ASSERT_TRUE(picture);
            EXPECT_TRUE(PictureRows(host, picture.get()) == bgra.pixels);
            const tarn::REALobject mask = host.MaskOf(picture.get());
            ASSERT_EQ(mask != nullptr, channels == 4);
            if (!mask) continue;
            Bytes alpha;
            for (std::size_t i = 3; i < bgra.pixels.size(); i += 4) alpha.push_back(bgra.pixels[i]);
            EXPECT_TRUE(PictureRows(host, mask) == alpha);
        }
    }
}

// A file whose header claims a size and whose pixels are all there, as a
// hole the system fills with zeros: nothing of it is ever stored.
std::string StoreSparse(const std::string& folder, const std::string& name, const Bytes& header,
                        std::uint64_t size) {
    const std::string path = Store(folder, name, header);
    std::filesystem::resize_file(tarnhost::PathOf(path), size);
    return path;
}

Bytes BmpHeader(std::int32_t width, std::int32_t height, int depth) {
    tarntest::BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = static_cast<std::uint16_t>(depth);
    return tarntest::BmpHeaders(layout);
}

Bytes PgmHeader(std::int32_t width, std::int32_t height) {
    const std::string text = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return Bytes(text.begin(), text.end());
}

TEST(PictureSinkTest, SizesPastTheHostsLimitAreRefusedBeforeThePixelsAreRead) {
    struct Case {
        const char* name;
        Bytes header;
        std::uint64_t pixelBytes;
    };
    // Each within what a file may hold (2^31 bytes of pixels), each over
    // the 2^30 bytes of the host's largest picture.
    const Case cases[] = {
        {"32-bit BMP of 17000 x 17000", BmpHeader(17000, 17000, 32), std::uint64_t{17000} * 17000 * 4},
        {"24-bit BMP of 20000 x 19000", BmpHeader(20000, -19000, 24), std::uint64_t{60000} * 19000},
        {"PGM of 33000 x 33000", PgmHeader(33000, 33000), std::uint64_t{33000} * 33000},
    };
    const std::string folder = tarntest::TempFolder("picture-sink-limits");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = StoreSparse(folder, "big", c.header, c.header.size() + c.pixelBytes);
        Host host;
        tarnhost::HostPictureSink sink(host, false);
        std::string error;
        EXPECT_FALSE(tarnhost::ReadPicture(path, sink, &error));
        EXPECT_EQ(error.find(path), std::string::npos) << "the reason names the file: " << error;
        EXPECT_NE(error.find("at most 2^30"), std::string::npos) << error;
        EXPECT_FALSE(sink.Take());
        // And from the command line, with the same reason.
        const tarntest::CommandResult r = tarntest::RunTarnHost(
            "extract " + tarntest::Quote(path) + " --flags 1 --out " + tarntest::Quote(folder + "/out") + " 2>&1");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("tarn-host extract: '" + path + "': a "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("at most 2^30"), std::string::npos) << r.out;
    }
}

}  // namespace
