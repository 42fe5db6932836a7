// The PNG writer: its filter loops held to the filters' formulas, files
// that read back (through our reader and libpng) to the pixels given, the
// same bytes however the rows come and however many threads can be had,
// and a stream in pieces within 1 % of one deflated whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "picfile/png_encoder.h"
#include "picfile/png_filters.h"
#include "platform/paths.h"
#include "platform/run_together.h"
#include "tests/picfile/picfile_folder.h"
#include "tests/png_oracle.h"

namespace tarntest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tarnhost::Image;
using tarnhost::PixelRows;

// Sets a test's piece size and thread limit, and puts both back after.
struct Knobs {
    Knobs(std::size_t pieceBytes, int threads) {
        tarnhost::SetPngPieceBytes(pieceBytes);
        tarnhost::LimitTogetherThreads(threads);
    }
    ~Knobs() {
        tarnhost::SetPngPieceBytes(0);
        tarnhost::LimitTogetherThreads(-1);
    }
};

int Distance(std::uint8_t v) { return v < 128 ? v : 256 - v; }

// Every set against the filters written out a byte at a time: lengths
// around the loops' blocks of sixteen, random bytes, all 0xFF (the
// average's sum overflows a byte), a line over zeros and all zeros (every
// sum 0: no filter).
TEST(PngEncoderTest, FilterLoopsMatchTheFormulas) {
    for (const tarnhost::PngFilterLoops* set : tarnhost::PngFilterLoopsOfThisProcessor()) {
        std::mt19937 random(25);
        for (std::size_t bpp : {1, 3, 4}) {
            for (std::size_t pixels : {1, 2, 5, 6, 15, 16, 17, 33, 100}) {
                for (int kind = 0; kind < 4; ++kind) {
                    const std::size_t n = bpp * pixels;
                    Bytes line(n), prior(n), want(4 * n), got(4 * n);
                    for (std::size_t i = 0; i < n; ++i) {
                        line[i] = kind == 1 ? 0xFF : kind == 3 ? 0 : static_cast<std::uint8_t>(random());
                        prior[i] = kind == 1 ? 0xFF : kind >= 2 ? 0 : static_cast<std::uint8_t>(random());
                    }
                    long sums[5] = {};
                    for (std::size_t i = 0; i < n; ++i) {
                        const int x = line[i], b = prior[i], a = i >= bpp ? line[i - bpp] : 0,
                                  c = i >= bpp ? prior[i - bpp] : 0;
                        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                        const int filtered[5] = {x, x - a, x - b, x - (a + b) / 2, x - paeth};
                        for (int f = 0; f < 5; ++f) {
                            const std::uint8_t v = static_cast<std::uint8_t>(filtered[f]);
                            if (f) want[(f - 1) * n + i] = v;
                            sums[f] += Distance(v);
                        }
                    }
                    int best = 0;
                    for (int f = 1; f < 5; ++f)
                        if (sums[f] < sums[best]) best = f;
                    const std::uint8_t chosen = set->filterLine(bpp, line.data(), prior.data(), n, got.data());
                    const std::string what = std::string(set->name) + ", " + std::to_string(bpp) + "-byte pixels, " +
                                             std::to_string(pixels) + " of them, kind " + std::to_string(kind);
                    EXPECT_EQ(chosen, best) << what;
                    EXPECT_EQ(got, want) << what;
                }
            }
        }
    }
}

// A picture of `channels` bytes a pixel whose bytes change smoothly, or,
// with `noise`, wobble too.
Image Drawn(std::int32_t width, std::int32_t height, int channels, int noise) {
    Image img{width, height, channels, Bytes(std::size_t(width) * height * channels)};
    std::uint32_t state = 1;
    std::uint8_t* p = img.pixels.data();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                state = state * 1103515245u + 12345u;
                const std::int64_t dx = x - width / 2, dy = y - height / 3;
                const bool disc = dx * dx + dy * dy < std::int64_t(width) * width / 9;
                const int smooth = c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : c == 2 ? (x + y) & 255 : 200;
                *p++ = static_cast<std::uint8_t>((disc ? 255 - smooth : smooth) + (noise ? (state >> 16) % noise : 0));
            }
    return img;
}

// How the rows of a case are handed over.
struct Layout {
    const char* what;
    int fileChannels;
    int channels, step;  // of the rows given
    bool alphaPlane;     // the alpha in a plane of its own, not byte 3
};

class PngEncoderFiles : public ::testing::Test {
protected:
    PicfileFolder folder_{"png-encoder"};

    // The file of `img` (rows of layout.step bytes a pixel, and the alpha
    // plane `alpha` when the layout has one), the rows added `bands` at a
    // time in turn (none: all at once).
    Bytes Encode(const Layout& layout, const Image& img, const Image* alpha, const std::vector<int>& bands,
                 int level = 6) {
        const std::string path = folder_.Path("e.png");
        std::FILE* out = tarnhost::OpenFile(path, "wb");
        EXPECT_TRUE(out);
        if (!out) return {};
        tarnhost::PngEncoder encoder;
        std::string why;
        bool ok = encoder.Begin(out, img.width, img.height, layout.fileChannels, level, &why);
        for (std::int32_t y = 0, k = 0; ok && y < img.height; ++k) {
            const std::int32_t rows = bands.empty() ? img.height : std::min(bands[k % bands.size()], img.height - y);
            PixelRows band = tarnhost::RowsOf(img), alphaBand;
            band.channels = layout.channels;
            band.first = img.pixels.data() + std::size_t(y) * img.width * img.channels;
            band.height = rows;
            if (alpha) {
                alphaBand = tarnhost::RowsOf(*alpha);
                alphaBand.first += std::size_t(y) * alpha->width * alpha->channels;
                alphaBand.height = rows;
            }
            ok = encoder.Add(band, alpha ? &alphaBand : nullptr, &why);
            y += rows;
        }
        ok = ok && encoder.Finish(&why);
        EXPECT_TRUE(ok) << why;
        EXPECT_EQ(std::fclose(out), 0);
        return PicfileFolder::Load(path);
    }
};

// What the file must read back as, in the reader's layout (BGR, BGRA).
Image Expected(const Layout& layout, const Image& img, const Image* alpha) {
    Image want{img.width, img.height, layout.fileChannels, {}};
    for (std::size_t i = 0; i < std::size_t(img.width) * img.height; ++i)
        for (int c = 0; c < layout.fileChannels; ++c)
            want.pixels.push_back(c == 3 && alpha ? alpha->pixels[i * alpha->channels]
                                                  : img.pixels[i * img.channels + c]);
    return want;
}

constexpr Layout kLayouts[] = {
    {"grey", 1, 1, 1, false},
    {"grey, every other byte", 1, 1, 2, false},
    {"RGB", 3, 3, 3, false},
    {"RGB from BGRA, byte 3 left out", 3, 3, 4, false},
    {"RGBA, alpha from byte 3", 4, 4, 4, false},
    {"RGBA from BGR, alpha from a plane", 4, 3, 3, true},
};

// The zlib stream of a PNG's IDAT chunks, joined.
Bytes IdatStream(const Bytes& file) {
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t n = std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT")
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + n);
        at += 12 + n;
    }
    return stream;
}

// Whether each scan line of the file has the filter the heuristic
// chooses against the line above as it is in the picture (the loops' own
// choice held to the formulas above).
bool FiltersAsChosen(const Bytes& file, const Image& want) {
    const Bytes stream = IdatStream(file);
    const std::size_t n = std::size_t(want.width) * want.channels;
    Bytes lines(std::size_t(want.height) * (n + 1)), raw(n), prior(n, 0), out(4 * n);
    uLongf made = static_cast<uLongf>(lines.size());
    if (uncompress(lines.data(), &made, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return false;
    for (std::int32_t y = 0; y < want.height; ++y) {
        const std::uint8_t* p = want.pixels.data() + std::size_t(y) * n;
        for (std::size_t i = 0; i < n; i += std::size_t(want.channels))  // the file's order: red first
            for (int c = 0; c < want.channels; ++c) raw[i + c] = p[i + (c < 3 && want.channels > 1 ? 2 - c : c)];
        const std::uint8_t f = tarnhost::PlainPngFilterLoops().filterLine(std::size_t(want.channels), raw.data(),
                                                                         prior.data(), n, out.data());
        if (lines[std::size_t(y) * (n + 1)] != f) return false;
        prior = raw;
    }
    return true;
}

// Every layout at widths 1, odd and wide, heights 1 and of many pieces
// (pieces of 512 bytes: more than the pieces held at once), read back by
// our reader and libpng, each line with the filter the heuristic
// chooses; the same bytes for rows in bands of odd sizes,
// and with no thread or one thread to be had beside the caller's.
TEST_F(PngEncoderFiles, DecodeToTheirPixelsHoweverTheRowsCome) {
    ASSERT_TRUE(folder_.Made());
    const struct {
        std::int32_t width, height;
    } sizes[] = {{1, 1}, {1, 700}, {7, 1}, {13, 300}, {4099, 3}};
    const std::vector<int> bandings[] = {{1}, {7, 1, 64}, {300, 2}};
    for (const Layout& layout : kLayouts) {
        for (const auto& size : sizes) {
            const Knobs knobs(512, -1);
            const Image img = Drawn(size.width, size.height, layout.step, 7);
            const Image alpha = Drawn(size.width, size.height, 1, 50);
            const Image* a = layout.alphaPlane ? &alpha : nullptr;
            const std::string what = std::string(layout.what) + ", " + std::to_string(size.width) + " x " +
                                     std::to_string(size.height);
            const Bytes file = Encode(layout, img, a, {});
            const Image want = Expected(layout, img, a);
            Image back;
            std::string error;
            ASSERT_TRUE(tarnhost::ReadImage(folder_.Store("back.png", file), &back, &error)) << what << ": " << error;
            EXPECT_EQ(back.channels, want.channels) << what;
            EXPECT_TRUE(back.pixels == want.pixels) << what;
            EXPECT_TRUE(FiltersAsChosen(file, want)) << what;
#if defined(TARN_HAVE_LIBPNG)
            Image libpng;
            ASSERT_TRUE(LibpngDecode(file, &libpng)) << what;
            EXPECT_TRUE(libpng.pixels == want.pixels) << what;
#endif
            for (const std::vector<int>& bands : bandings)
                EXPECT_TRUE(Encode(layout, img, a, bands) == file) << what << ", in bands from " << bands[0];
            for (int threads : {0, 1}) {
                tarnhost::LimitTogetherThreads(threads);
                EXPECT_TRUE(Encode(layout, img, a, {7, 1, 64}) == file) << what << ", " << threads << " threads";
            }
        }
    }
}

// The stream, in pieces of the usual size, against the same scan lines
// deflated whole at the same level: smooth pictures (that deflate a
// hundredfold: each piece's cost shows most) and noisy ones, of one to
// twenty pieces.
TEST_F(PngEncoderFiles, WithinOnePercentOfOneStream) {
    ASSERT_TRUE(folder_.Made());
    for (std::int32_t side : {300, 1100, 2600}) {
        for (int noise : {0, 16}) {
            const Image img = Drawn(side, side, 3, noise);
            const Bytes stream = IdatStream(Encode(kLayouts[2], img, nullptr, {}));
            const std::string what = std::to_string(side) + "², noise " + std::to_string(noise);
            Bytes lines(std::size_t(side) * (3 * side + 1) + 1);
            uLongf made = static_cast<uLongf>(lines.size());
            ASSERT_EQ(uncompress(lines.data(), &made, stream.data(), static_cast<uLong>(stream.size())), Z_OK) << what;
            ASSERT_EQ(made, lines.size() - 1) << what;
            Bytes whole(compressBound(made));
            uLongf wholeBytes = static_cast<uLongf>(whole.size());
            ASSERT_EQ(compress2(whole.data(), &wholeBytes, lines.data(), made, 6), Z_OK);
            EXPECT_LE(double(stream.size()), 1.01 * double(wholeBytes)) << what << ": " << wholeBytes << " whole";
        }
    }
}

TEST_F(PngEncoderFiles, MisuseIsRefused) {
    ASSERT_TRUE(folder_.Made());
    const Image rgb = Drawn(4, 3, 3, 0), grey = Drawn(4, 3, 1, 0), narrow = Drawn(3, 3, 3, 0);
    const struct {
        const char* what;
        std::int32_t width, height;
        int fileChannels, level;
        const Image* rows;   // added once, whole
        const Image* alpha;
        int adds;
        const char* message;  // part of it
    } cases[] = {
        {"level 10", 4, 3, 3, 10, nullptr, nullptr, 0, "level is 0 to 9"},
        {"two channels", 4, 3, 2, 6, nullptr, nullptr, 0, "1, 3 or 4 channels"},
        {"no width", 0, 3, 3, 6, nullptr, nullptr, 0, "1 to 65535 pixels"},
        {"rows of another width", 4, 3, 3, 6, &narrow, nullptr, 1, "width and channels"},
        {"grey rows for RGB", 4, 3, 3, 6, &grey, nullptr, 1, "width and channels"},
        {"alpha for RGB", 4, 3, 3, 6, &rgb, &grey, 1, "alpha"},
        {"rows past the height", 4, 3, 3, 6, &rgb, nullptr, 2, "more rows than the PNG's 3"},
        {"rows missing at the end", 4, 6, 3, 6, &rgb, nullptr, 1, "has 3 of its 6 rows"},
    };
    for (const auto& c : cases) {
        std::FILE* out = tarnhost::OpenFile(folder_.Path("m.png"), "wb");
        ASSERT_TRUE(out);
        tarnhost::PngEncoder encoder;
        std::string why;
        bool ok = encoder.Begin(out, c.width, c.height, c.fileChannels, c.level, &why);
        for (int k = 0; ok && k < c.adds; ++k) {
            const PixelRows alpha = c.alpha ? tarnhost::RowsOf(*c.alpha) : PixelRows{};
            ok = encoder.Add(tarnhost::RowsOf(*c.rows), c.alpha ? &alpha : nullptr, &why);
        }
        ok = ok && encoder.Finish(&why);
        std::fclose(out);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
    }
}

}  // namespace
}  // namespace tarntest
