// The PNG reader's rules: chunks read as libpng reads them (libpng is the
// oracle wherever it reads the file), everything else refused with its
// reason, and every limit checked on the picture's real size before its
// pixels are set aside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "picfile/picture_file.h"
#include "tests/picture_write.h"
#include "tests/cli_util.h"
#include "tests/png_craft.h"
#include "tests/png_oracle.h"

namespace tarntest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Chunks = PngChunks;

Bytes PngOf(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType, const Bytes& zlib,
            const Chunks& before = {}, const Chunks& after = {}) {
    return PngFile(width, height, depth, colourType, 0, zlib, before, after);
}

// One unfiltered row of `samples` (packed as the depth packs them).
Bytes OneRow(const Bytes& samples) {
    Bytes line = {0};
    line.insert(line.end(), samples.begin(), samples.end());
    return Deflated(line);
}

Bytes OneRowPng(std::uint32_t width, std::uint8_t depth, std::uint8_t colourType, const Bytes& samples,
                const Chunks& before = {}, const Chunks& after = {}) {
    return PngOf(width, 1, depth, colourType, OneRow(samples), before, after);
}

// The stream of OneRow, its header saying a preset dictionary (id 1) is
// needed.
Bytes WithPresetDictionary(const Bytes& samples) {
    Bytes z = OneRow(samples);
    z[1] = 0x3F;  // FDICT set; 0x783F is a multiple of 31
    z.insert(z.begin() + 2, {0, 0, 0, 1});
    return z;
}

class PngRulesTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Store(const std::string& name, const Bytes& content) const {
        const std::string path = (fs::path(dir_) / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }
    std::string dir_;
};

const Bytes kPalette = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // three RGB entries

// Files whose chunks a careless reader takes differently from libpng: where
// libpng reads the file the reader must give libpng's pixels; where it
// cannot (or a file says two things at once), the reader refuses with the
// reason.
TEST_F(PngRulesTest, ChunksAreReadAsLibpngReadsThemOrRefusedWithTheReason) {
    const struct {
        const char* what;
        Bytes file;
        const char* refusal;  // null: read, and the same as libpng reads it
    } cases[] = {
        // A transparent level is masked to the bit depth before comparing.
        {"2-bit grey, transparent level 0x0102", OneRowPng(4, 2, 0, {0x1B}, {{"tRNS", {1, 2}}}), nullptr},
        {"4-bit grey, transparent level 0xFFF5", OneRowPng(2, 4, 0, {0x5A}, {{"tRNS", {0xFF, 0xF5}}}), nullptr},
        {"8-bit grey, transparent level 0x0102", OneRowPng(2, 8, 0, {2, 1}, {{"tRNS", {1, 2}}}), nullptr},
        {"8-bit RGB, transparent colour with high bytes", OneRowPng(1, 8, 2, {1, 2, 3}, {{"tRNS", {9, 1, 9, 2, 9, 3}}}),
         nullptr},
        // After the pixel data a transparency chunk changes nothing.
        {"grey, tRNS after IDAT", OneRowPng(2, 8, 0, {2, 1}, {}, {{"tRNS", {0, 2}}}), nullptr},
        {"palette, tRNS after IDAT", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}}, {{"tRNS", {0}}}), nullptr},
        {"a second PLTE", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}, {"PLTE", {1, 2, 3, 4, 5, 6}}}),
         "a second PLTE chunk"},
        {"a second tRNS", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}, {"tRNS", {0}}, {"tRNS", {5}}}),
         "a second tRNS chunk"},
        {"a second grey tRNS", OneRowPng(2, 8, 0, {2, 1}, {{"tRNS", {0, 2}}, {"tRNS", {0, 1}}}), "a second tRNS chunk"},
        // A 1-bit palette names two entries, whatever PLTE holds.
        {"tRNS longer than a 1-bit palette", OneRowPng(2, 1, 3, {0x40}, {{"PLTE", kPalette}, {"tRNS", {1, 2, 3}}}),
         "tRNS of 3 bytes for colour type 3): more entries than the 2 of the palette"},
        {"tRNS as long as a 1-bit palette", OneRowPng(2, 1, 3, {0x40}, {{"PLTE", kPalette}, {"tRNS", {1, 2}}}),
         nullptr},
        {"RGB, PLTE after tRNS", OneRowPng(1, 8, 2, {2, 1, 3}, {{"tRNS", {0, 2, 0, 1, 0, 3}}, {"PLTE", kPalette}}),
         "the tRNS chunk comes before PLTE"},
        {"a preset dictionary", PngOf(2, 1, 8, 0, WithPresetDictionary({2, 1})),
         "the compressed pixel data asks for a preset dictionary"},
        // Indices 0 to 3 against three entries: the last is one past them.
        {"a colour index equal to the palette's size", OneRowPng(4, 2, 3, {0x1B}, {{"PLTE", kPalette}}),
         "pixel colour index 3 is outside the 3-entry palette"},
    };
    for (const auto& c : cases) {
        tarnhost::Image ours;
        std::string error;
        const std::string path = Store("r.png", c.file);
        const bool read = tarnhost::ReadImage(path, &ours, &error);
        if (c.refusal) {
            EXPECT_FALSE(read) << c.what;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.what << ": " << error;
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << error;
#if defined(TARN_HAVE_LIBPNG)
        tarnhost::Image theirs;
        ASSERT_TRUE(LibpngDecode(c.file, &theirs)) << c.what;
        EXPECT_EQ(ours.channels, theirs.channels) << c.what;
        EXPECT_EQ(ours.pixels, theirs.pixels) << c.what;
#endif
    }
}

#if defined(TARN_HAVE_LIBPNG)
// Random one-row files with PLTE and tRNS chunks of random lengths and
// values, before or after the pixel data, once or twice: whatever libpng
// refuses the reader refuses, and whatever the reader reads it reads as
// libpng does.
TEST_F(PngRulesTest, RandomPaletteAndTransparencyChunksNeverReadOtherwiseThanLibpng) {
    std::mt19937 random(18);
    const struct {
        std::uint8_t colourType, depth;
    } kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2}, {3, 4}, {3, 8}};
    int bothRead = 0, bothRefused = 0, onlyLibpng = 0;
    for (int n = 0; n < 600; ++n) {
        const auto& kind = kinds[random() % std::size(kinds)];
        const std::uint32_t width = 1 + random() % 9;
        const std::size_t samples = kind.colourType == 2 ? 3 : 1;
        Bytes row((width * samples * kind.depth + 7) / 8);
        for (auto& v : row) v = static_cast<std::uint8_t>(random());
        Chunks before, after;
        const int count = static_cast<int>(random() % 4);
        for (int k = 0; k < count; ++k) {
            const bool palette = random() % 2;
            const std::size_t length = palette ? 3 * (1 + random() % 20) : random() % 20;
            Bytes data(length);
            for (auto& v : data) v = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 4);
            (random() % 4 == 0 ? after : before).push_back({palette ? "PLTE" : "tRNS", data});
        }
        const Bytes file = OneRowPng(width, kind.depth, kind.colourType, row, before, after);
        tarnhost::Image ours, theirs;
        std::string error;
        const bool weRead = tarnhost::ReadImage(Store("x.png", file), &ours, &error);
        const bool theyRead = LibpngDecode(file, &theirs);
        const std::string what = "file " + std::to_string(n) + " (type " + std::to_string(kind.colourType) + ", " +
                                 std::to_string(kind.depth) + " bits)";
        EXPECT_TRUE(theyRead || !weRead) << what << ": libpng refuses it";
        if (weRead && theyRead) {
            EXPECT_EQ(ours.channels, theirs.channels) << what;
            EXPECT_EQ(ours.pixels, theirs.pixels) << what;
        }
        bothRead += weRead && theyRead;
        bothRefused += !weRead && !theyRead;
        onlyLibpng += !weRead && theyRead;
    }
    // Each outcome is common enough to mean something.
    EXPECT_GT(bothRead, 100);
    EXPECT_GT(bothRefused, 30);
    EXPECT_GT(onlyLibpng, 30);
}
#endif

// The reader says what it found; extract and combine take a PNG's alpha
// by it.
TEST_F(PngRulesTest, ReadersReportTheFormatTheyFound) {
    const tarnhost::Image grey{2, 1, 1, {7, 9}};
    const struct {
        const char* name;
        tarnhost::SourceFormat format;
    } cases[] = {{"a.png", tarnhost::SourceFormat::Png}, {"a.bmp", tarnhost::SourceFormat::Bmp},
                 {"a.pgm", tarnhost::SourceFormat::Pgm}};
    for (const auto& c : cases) {
        const std::string path = (fs::path(dir_) / c.name).string();
        std::string error;
        ASSERT_TRUE(tarntest::WriteImage(path, grey, &error)) << error;
        tarnhost::Image back;
        ASSERT_TRUE(tarnhost::ReadImage(path, &back, &error)) << error;
        EXPECT_EQ(back.format, c.format) << c.name;
    }
}

void SetLimit(const char* value) {
#if defined(_WIN32)
    _putenv_s("TARN_HOST_MAX_PICTURE_BYTES", value ? value : "");
#else
    if (value) setenv("TARN_HOST_MAX_PICTURE_BYTES", value, 1);
    else unsetenv("TARN_HOST_MAX_PICTURE_BYTES");
#endif
}

// A grey PNG whose compressed data is junk (zeros) of `idatBytes`: enough
// to pass the check that the data could fill the picture, so that only a
// refusal before the pixels are set aside keeps the junk from being
// inflated.
Bytes Declaring(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::size_t idatBytes,
                const Chunks& before = {}) {
    return PngOf(width, height, depth, 0, Bytes(idatBytes, 0), before);
}

// Limits are checked on what the picture really takes: 4 channels for grey
// with a transparent level, 4 bytes a pixel for the host's 32-bit picture,
// rows of whole words, and TARN_HOST_MAX_PICTURE_BYTES on the host picture
// too; all before any pixels are set aside, so the junk data is never
// reached.
TEST_F(PngRulesTest, LimitsAreCheckedOnTheRealSizeBeforeAnythingIsSetAside) {
    const struct {
        const char* what;
        Bytes file;
        const char* limit;  // TARN_HOST_MAX_PICTURE_BYTES
        std::string refusal;
    } cases[] = {
        {"40000 x 40000 grey with tRNS: 4 channels", Declaring(40000, 40000, 8, 1600000, {{"tRNS", {0, 0}}}),
         "2000000000", "picture of 40000 x 40000 pixels needs more than 2^31 bytes (6400000000 in 4 channels)"},
        {"20000 x 20000, 1 bit: 1.6e9 bytes as a host picture", Declaring(20000, 20000, 1, 48500), "500000000",
         "a 20000 x 20000 picture of 32 bits needs 1600000000 bytes; the host makes pictures of at most 2^30"},
        {"16385 x 16384, 1 bit: a row past the host's limit", Declaring(16385, 16384, 1, 33000), "100000000",
         "a 16385 x 16384 picture of 32 bits needs 1073807360 bytes; the host makes pictures of at most 2^30"},
        {"16384 x 16384, 1 bit: the host's limit itself", Declaring(16384, 16384, 1, 33000), "100000000",
         "not enough memory for a 16384 x 16384 picture"},
        {"300 x 300, 1 bit: 90000 bytes read, 360000 at the host", Declaring(300, 300, 1, 64), "100000",
         "not enough memory for a 300 x 300 picture"},
    };
    for (const auto& c : cases) {
        const std::string path = Store("big.png", c.file);
        SetLimit(c.limit);
        const CommandResult r = RunTarnHost("extract " + Quote(path) + " --flags 1 --out " +
                                            Quote((fs::path(dir_) / "out").string()) + " 2>&1");
        SetLimit(nullptr);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("big.png: " + c.refusal), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("zlib"), std::string::npos) << c.what << ": the junk was inflated\n" << r.out;
        EXPECT_FALSE(fs::exists(fs::path(dir_) / "out")) << c.what;
    }
}

}  // namespace
}  // namespace tarntest
