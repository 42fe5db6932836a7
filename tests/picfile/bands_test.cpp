// Pictures read a band of rows at a time (PictureReader): every band's rows
// are the rows a whole read gives, whatever the band's height, for every
// format and layout; a fault or a warning met in a later band is the one
// a whole read tells.
#include "picfile/picture_file.h"
#include "picfile/sink.h"
#include "tests/bmp_craft.h"
#include "tests/picfile/picfile_folder.h"
#include "tests/png_craft.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarnhost::FoundPicture;
using tarnhost::PictureReader;
using tarnhost::RowsToFill;

// How the rows are asked for: the found channels or 4, with or without an
// alpha plane; rows padded past their pixels, so that a stride taken for
// another shows.
struct Layout {
    bool bgra;
    bool alphaPlane;
};

struct Picture {
    Bytes pixels, alpha;
    std::ptrdiff_t stride = 0, alphaStride = 0;
    int channels = 0;
    std::int32_t width = 0;
    // The pixels (and alphas) alone, without what pads the rows.
    Bytes Packed() const {
        Bytes packed;
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
        for (std::size_t at = 0; at < pixels.size(); at += static_cast<std::size_t>(stride))
            packed.insert(packed.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                          pixels.begin() + static_cast<std::ptrdiff_t>(at + n));
        for (std::size_t at = 0; at < alpha.size(); at += static_cast<std::size_t>(alphaStride))
            packed.insert(packed.end(), alpha.begin() + static_cast<std::ptrdiff_t>(at),
                          alpha.begin() + static_cast<std::ptrdiff_t>(at) + width);
        return packed;
    }
    // Rows y0..y1-1 of this picture (row y0 first) as a reader fills them.
    RowsToFill Rows(std::int32_t y0) {
        RowsToFill to;
        to.first = pixels.data() + y0 * stride;
        to.stride = stride;
        to.channels = channels;
        if (!alpha.empty()) {
            to.alphaFirst = alpha.data() + y0 * alphaStride;
            to.alphaStride = alphaStride;
        }
        return to;
    }
};

// Room for `rows` rows of the found picture, every byte 0xCD.
Picture RoomFor(const FoundPicture& found, std::int32_t rows, const Layout& l) {
    Picture p;
    p.channels = l.bgra ? 4 : found.channels;
    p.width = found.width;
    p.stride = static_cast<std::ptrdiff_t>(found.width) * p.channels + 3;
    p.pixels.assign(static_cast<std::size_t>(p.stride) * rows, 0xCD);
    if (l.alphaPlane) {
        p.alphaStride = found.width + 5;
        p.alpha.assign(static_cast<std::size_t>(p.alphaStride) * rows, 0xCD);
    }
    return p;
}

struct Outcome {
    bool read = false;
    std::string error;
    std::vector<std::string> warnings;
    Picture picture;
};

// The whole picture, in one band (as ReadPicture reads it).
Outcome ReadWhole(const std::string& path, const Layout& l) {
    Outcome o;
    PictureReader reader;
    if (!reader.Open(path, true, &o.error)) return o;
    o.picture = RoomFor(reader.Found(), reader.Found().height, l);
    o.read = reader.ReadRows(0, reader.Found().height, o.picture.Rows(0), &o.error) && reader.Finish(&o.error);
    o.warnings = reader.TakeWarnings();
    return o;
}

// Bands of `band` rows, each into one buffer used again for every band
// (filled with 0xCD before each), copied out into a whole picture.
Outcome ReadBanded(const std::string& path, std::int32_t band, const Layout& l) {
    Outcome o;
    PictureReader reader;
    if (!reader.Open(path, false, &o.error)) return o;
    const FoundPicture found = reader.Found();
    o.picture = RoomFor(found, found.height, l);
    Picture room = RoomFor(found, band, l);
    for (std::int32_t y0 = 0; y0 < found.height; y0 += band) {
        const std::int32_t y1 = std::min(found.height, y0 + band);
        std::fill(room.pixels.begin(), room.pixels.end(), 0xCD);
        std::fill(room.alpha.begin(), room.alpha.end(), 0xCD);
        if (!reader.ReadRows(y0, y1, room.Rows(0), &o.error)) {
            o.warnings = reader.TakeWarnings();
            return o;
        }
        for (std::int32_t y = y0; y < y1; ++y) {
            std::memcpy(o.picture.pixels.data() + y * room.stride, room.pixels.data() + (y - y0) * room.stride,
                        static_cast<std::size_t>(room.stride));
            if (!room.alpha.empty())
                std::memcpy(o.picture.alpha.data() + y * room.alphaStride,
                            room.alpha.data() + (y - y0) * room.alphaStride, static_cast<std::size_t>(room.alphaStride));
        }
    }
    o.read = reader.Finish(&o.error);
    o.warnings = reader.TakeWarnings();
    return o;
}

Bytes Random(std::mt19937& random, std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
}

struct File {
    std::string what;
    Bytes bytes;
};

// Every reader's layouts, at sizes that are no multiple of the bands and
// of one row or one column.
std::vector<File> Files() {
    std::mt19937 random(25);
    std::vector<File> files;
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{7, 11}, {1, 9}, {9, 1}, {13, 6}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const std::uint16_t depth : {8, 24, 32})
            for (const bool topDown : {false, true}) {
                tarntest::BmpLayout b;
                b.width = w;
                b.height = topDown ? -h : h;
                b.depth = depth;
                b.pixels = Random(random, static_cast<std::size_t>(w) * h * depth / 8);
                if (depth == 8) {
                    for (std::uint32_t i = 0; i < 200; ++i) b.palette.push_back(i * 0x010101u ^ (w == 1 ? 0 : i * 7));
                    for (auto& v : b.pixels) v = static_cast<std::uint8_t>(v % 200);
                }
                files.push_back({"BMP " + size + " " + std::to_string(depth) + (topDown ? " top-down" : " bottom-up"),
                                 tarntest::BmpFile(b)});
            }
        for (const unsigned maxval : {255u, 200u, 1000u}) {
            const std::string text = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                                     std::to_string(maxval) + "\n";
            Bytes pgm(text.begin(), text.end());
            for (std::int32_t i = 0; i < w * h; ++i) {
                const unsigned v = static_cast<unsigned>(random()) % (maxval + 1);
                if (maxval > 255) pgm.push_back(static_cast<std::uint8_t>(v >> 8));
                pgm.push_back(static_cast<std::uint8_t>(v));
            }
            files.push_back({"PGM " + size + " maxval " + std::to_string(maxval), pgm});
        }
        static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
        for (const std::uint8_t type : {0, 2, 3, 4, 6})
            for (const bool interlaced : {false, true}) {
                tarntest::PngLayout l;
                l.width = static_cast<std::uint32_t>(w);
                l.height = static_cast<std::uint32_t>(h);
                l.depth = type == 2 && !interlaced ? 16 : 8;
                l.colourType = type;
                l.interlaced = interlaced;
                l.filtered = !interlaced;
                l.idatBytes = 7;  // bands end inside chunks, and chunks inside lines
                l.rows = Random(random, static_cast<std::size_t>(w) * samples[type] * l.depth / 8 * h);
                if (type == 3) {
                    l.chunks.push_back({"PLTE", Random(random, 3 * 256)});
                    l.chunks.push_back({"tRNS", {0, 90, 255}});
                }
                if (type == 0) l.chunks.push_back({"tRNS", {0, l.rows[0]}});
                files.push_back({"PNG " + size + " type " + std::to_string(type) + (interlaced ? " interlaced" : ""),
                                 tarntest::MakePng(l)});
            }
    }
    return files;
}

TEST(PictureBandsTest, EveryBandHoldsTheRowsOfAWholeRead) {
    tarntest::PicfileFolder folder("bands");
    ASSERT_TRUE(folder.Made());
    const Layout layouts[] = {{false, false}, {true, false}, {true, true}};
    int compared = 0;
    for (const File& f : Files()) {
        const std::string path = folder.Store("p", f.bytes);
        for (const Layout& l : layouts) {
            const Outcome whole = ReadWhole(path, l);
            ASSERT_TRUE(whole.read) << f.what << ": " << whole.error;
            for (const std::int32_t band : {1, 2, 3, 5, 64}) {
                SCOPED_TRACE(f.what + ", bands of " + std::to_string(band) + (l.bgra ? ", BGRA" : "") +
                             (l.alphaPlane ? ", alpha plane" : ""));
                const Outcome banded = ReadBanded(path, band, l);
                ASSERT_TRUE(banded.read) << banded.error;
                EXPECT_EQ(banded.picture.Packed(), whole.picture.Packed());
                EXPECT_EQ(banded.warnings, whole.warnings);
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 4 * (6 + 3 + 10) * 3 * 5);
}

// Faults and warnings that lie after the first band's rows: the banded read
// fails (at a band or at its end) with the reason a whole read gives, and
// warns of what a whole read warns of, in the same order.
TEST(PictureBandsTest, FaultsAndWarningsPastTheFirstBandAreAWholeReadsOwn) {
    tarntest::PicfileFolder folder("bands-faults");
    ASSERT_TRUE(folder.Made());
    std::mt19937 random(5);
    tarntest::PngLayout l;
    l.width = 9;
    l.height = 12;
    l.colourType = 2;
    l.filtered = true;
    l.idatBytes = 40;
    l.rows = Random(random, 9 * 3 * 12);
    const Bytes good = tarntest::MakePng(l);
    // The offset of the IDAT chunk that holds scan line `line`.
    const auto idatOfLine = [&](std::size_t line) {
        const std::size_t at = 2 + line * (1 + 27) + 5;  // zlib header, lines, the stored block's header
        return std::size_t{33} + at / 40 * 52;
    };
    Bytes badCrc = good;
    badCrc[idatOfLine(8) + 10] ^= 1;
    Bytes badFilter = good;
    {
        tarntest::PngLayout f = l;
        f.zlib = {};
        Bytes lines = tarntest::ScanLines(f, 24);
        lines[7 * 28] = 9;  // line 7's filter byte
        f.zlib = tarntest::Deflated(lines);
        badFilter = tarntest::MakePng(f);
    }
    Bytes longer;
    {
        tarntest::PngLayout f = l;
        f.rows.resize(f.rows.size() + 27 * 3, 1);  // three lines past the picture's last
        longer = tarntest::MakePng(f);
    }
    Bytes ancillaryAfter = good;  // a tEXt whose CRC fails, after the pixels
    {
        Bytes chunk;
        tarntest::AppendChunk(chunk, "tEXt", {'a', 0, 'b'});
        chunk.back() ^= 1;
        ancillaryAfter.insert(ancillaryAfter.end() - 12, chunk.begin(), chunk.end());
    }
    const File cases[] = {
        {"an IDAT past the first band fails its CRC", badCrc},
        {"line 7 has an unknown filter", badFilter},
        {"cut in the pixel data", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idatOfLine(9)))},
        {"no IEND", Bytes(good.begin(), good.end() - 12)},
        {"scan lines past the last", longer},
        {"an ancillary chunk after the pixels fails its CRC", ancillaryAfter},
    };
    for (const File& c : cases) {
        const std::string path = folder.Store("p.png", c.bytes);
        const Outcome whole = ReadWhole(path, {true, true});
        for (const std::int32_t band : {1, 4}) {
            SCOPED_TRACE(c.what + ", bands of " + std::to_string(band));
            const Outcome banded = ReadBanded(path, band, {true, true});
            EXPECT_EQ(banded.read, whole.read);
            EXPECT_EQ(banded.error, whole.error);
            EXPECT_EQ(banded.warnings, whole.warnings);
            if (whole.read) {
                EXPECT_EQ(banded.picture.Packed(), whole.picture.Packed());
            }
        }
        EXPECT_TRUE(!whole.error.empty() || !whole.warnings.empty()) << c.what << ": neither a fault nor a warning";
    }
}

// Bands are taken in order: a band that does not start where the last
// ended, or a Finish before the last row, is refused, not guessed at.
TEST(PictureBandsTest, BandsOutOfOrderAreRefused) {
    tarntest::PicfileFolder folder("bands-order");
    ASSERT_TRUE(folder.Made());
    const std::string text = "P5\n2 4\n255\n";
    Bytes pgm(text.begin(), text.end());
    pgm.resize(pgm.size() + 8, 7);
    const std::string path = folder.Store("p.pgm", pgm);
    PictureReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, false, &error)) << error;
    Picture room = RoomFor(reader.Found(), 4, {false, false});
    EXPECT_FALSE(reader.ReadRows(1, 2, room.Rows(0), &error));
    ASSERT_TRUE(reader.ReadRows(0, 2, room.Rows(0), &error)) << error;
    EXPECT_FALSE(reader.Finish(&error));
    EXPECT_FALSE(reader.ReadRows(2, 5, room.Rows(0), &error));
    ASSERT_TRUE(reader.ReadRows(2, 4, room.Rows(0), &error)) << error;
    EXPECT_TRUE(reader.Finish(&error)) << error;
}

// The bytes a writer makes of `rows` (and `alpha`) given in bands of
// `band` rows (0: the whole at once, by the whole-picture writers' path).
Bytes Written(const tarntest::PicfileFolder& folder, std::unique_ptr<tarnhost::BandWriter> writer,
              const tarnhost::PixelRows& rows, const tarnhost::PixelRows* alpha, std::int32_t band) {
    const std::string path = folder.Path("out");
    std::FILE* out = tarnhost::OpenFile(path, "wb");
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    std::string why;
    bool ok = writer->Begin(out, rows.width, rows.height, rows.channels, &why);
    for (std::int32_t y0 = 0; ok && y0 < rows.height; y0 += band) {
        tarnhost::PixelRows part = rows, alphaPart = alpha ? *alpha : tarnhost::PixelRows{};
        part.first = rows.Row(y0);
        part.height = std::min(band, rows.height - y0);
        alphaPart.first = alpha ? alpha->Row(y0) : nullptr;
        alphaPart.height = part.height;
        ok = writer->Add(out, part, alpha ? &alphaPart : nullptr, &why);
    }
    ok = ok && writer->Finish(out, &why);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(ok) << why;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Rows {
    Bytes pixels;
    tarnhost::PixelRows rows;
};

// Pixels of `channels` bytes every `step`, rows padded.
Rows Made(std::mt19937& random, std::int32_t w, std::int32_t h, int channels, int step, bool grey) {
    Rows r;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * step + 5;
    r.pixels = Random(random, static_cast<std::size_t>(stride) * h);
    for (std::int32_t y = 0; grey && y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t* p = r.pixels.data() + y * stride + x * step;
            p[1] = p[2] = p[0];
        }
    r.rows = {w, h, channels, step, r.pixels.data(), stride};
    return r;
}

// Each writer makes the same file of a picture in bands as of the whole;
// a bottom-up BMP's bands each at its own place.  An opaque PNG is grey
// when every pixel is, and colour from the first band that is not, with
// the grey bands before it as the colour they are.
TEST(PictureBandsTest, WritersMakeTheSameFileOfBandsAsOfTheWhole) {
    tarntest::PicfileFolder folder("bands-writers");
    ASSERT_TRUE(folder.Made());
    std::mt19937 random(11);
    using tarnhost::PngColours;
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{7, 11}, {1, 9}, {9, 1}};
    int compared = 0;
    for (const auto& [w, h] : sizes) {
        const Rows grey1 = Made(random, w, h, 1, 1, false), grey4 = Made(random, w, h, 1, 4, false);
        const Rows bgr = Made(random, w, h, 3, 3, false), bgra = Made(random, w, h, 4, 4, false);
        const Rows alpha = Made(random, w, h, 1, 4, false);
        Rows greyBgra = Made(random, w, h, 4, 4, true);
        const struct {
            const char* what;
            std::unique_ptr<tarnhost::BandWriter> (*make)();
            const tarnhost::PixelRows* rows;
            const tarnhost::PixelRows* alpha;
        } cases[] = {
            {"BMP of grey", tarnhost::NewBmp32Writer, &grey4.rows, nullptr},
            {"BMP of BGR", tarnhost::NewBmp32Writer, &bgr.rows, nullptr},
            {"BMP of BGRA", tarnhost::NewBmp32Writer, &bgra.rows, nullptr},
            {"PGM of a plane", tarnhost::NewPgmWriter, &grey1.rows, nullptr},
            {"PGM of every fourth byte", tarnhost::NewPgmWriter, &grey4.rows, nullptr},
            {"PNG of grey", [] { return tarnhost::NewPngWriter(PngColours::kAsGiven); }, &grey4.rows, nullptr},
            {"PNG of BGRA", [] { return tarnhost::NewPngWriter(PngColours::kAsGiven); }, &bgra.rows, nullptr},
            {"PNG of BGR with an alpha", [] { return tarnhost::NewPngWriter(PngColours::kWithAlpha); }, &bgr.rows,
             &alpha.rows},
            {"opaque PNG of colour", [] { return tarnhost::NewPngWriter(PngColours::kOpaque); }, &bgra.rows, nullptr},
            {"opaque PNG of grey", [] { return tarnhost::NewPngWriter(PngColours::kOpaque); }, &greyBgra.rows, nullptr},
        };
        for (const auto& c : cases) {
            const Bytes whole = Written(folder, c.make(), *c.rows, c.alpha, h);
            for (const std::int32_t band : {1, 2, 3, 5}) {
                EXPECT_EQ(Written(folder, c.make(), *c.rows, c.alpha, band), whole)
                    << c.what << ", " << w << " x " << h << " in bands of " << band;
                ++compared;
            }
        }
        // The opaque grey PNG is the grey picture's; made colour in its
        // last row, the colour picture's, whatever the bands.
        tarnhost::PixelRows grey = greyBgra.rows;
        grey.channels = 1;
        EXPECT_EQ(Written(folder, tarnhost::NewPngWriter(PngColours::kOpaque), greyBgra.rows, nullptr, 2),
                  Written(folder, tarnhost::NewPngWriter(PngColours::kAsGiven), grey, nullptr, h));
        greyBgra.pixels[static_cast<std::size_t>((h - 1) * greyBgra.rows.stride) + 1] ^= 1;
        tarnhost::PixelRows colour = greyBgra.rows;
        colour.channels = 3;
        for (const std::int32_t band : {1, 3})
            EXPECT_EQ(Written(folder, tarnhost::NewPngWriter(PngColours::kOpaque), greyBgra.rows, nullptr, band),
                      Written(folder, tarnhost::NewPngWriter(PngColours::kAsGiven), colour, nullptr, h))
                << w << " x " << h << " in bands of " << band;
    }
    EXPECT_EQ(compared, 3 * 10 * 4);
}

// A band that does not fit the picture, or too few rows, is refused.
TEST(PictureBandsTest, WritersRefuseBandsThatDoNotFit) {
    tarntest::PicfileFolder folder("bands-writers-refuse");
    ASSERT_TRUE(folder.Made());
    std::mt19937 random(3);
    const Rows grey = Made(random, 4, 6, 1, 1, false);
    std::FILE* out = tarnhost::OpenFile(folder.Path("out"), "wb");
    ASSERT_NE(out, nullptr);
    for (auto make : {tarnhost::NewBmp32Writer, tarnhost::NewPgmWriter}) {
        std::string why;
        auto writer = make();
        ASSERT_TRUE(writer->Begin(out, 4, 5, 1, &why)) << why;
        tarnhost::PixelRows wide = grey.rows;
        wide.width = 5;
        EXPECT_FALSE(writer->Add(out, wide, nullptr, &why));
        EXPECT_FALSE(writer->Add(out, grey.rows, nullptr, &why)) << "6 rows into 5";
        tarnhost::PixelRows three = grey.rows;
        three.height = 3;
        EXPECT_TRUE(writer->Add(out, three, nullptr, &why)) << why;
        EXPECT_FALSE(writer->Finish(out, &why));
        EXPECT_NE(why.find("3 of its 5 rows"), std::string::npos) << why;
    }
    std::fclose(out);
}

}  // namespace
