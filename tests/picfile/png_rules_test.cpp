// The PNG reader's rules: chunks read as libpng reads them (libpng is the
// oracle wherever it reads the file, and the pixels it reads are held in
// the cases too, for builds without it), everything else refused with its
// reason.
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
#include "tests/picfile/picfile_folder.h"
#include "tests/picture_write.h"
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
    void SetUp() override { ASSERT_TRUE(folder_.Made()); }
    std::string Store(const std::string& name, const Bytes& content) const { return folder_.Store(name, content); }
    PicfileFolder folder_{"png-rules"};
    const std::string dir_ = folder_.Dir().string();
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
        Bytes pixels = {};    // what is read: BGRA with a transparency, else BGR or grey
    } cases[] = {
        // A transparent level is masked to the bit depth before comparing.
        {"2-bit grey, transparent level 0x0102", OneRowPng(4, 2, 0, {0x1B}, {{"tRNS", {1, 2}}}), nullptr,
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255}},
        {"4-bit grey, transparent level 0xFFF5", OneRowPng(2, 4, 0, {0x5A}, {{"tRNS", {0xFF, 0xF5}}}), nullptr,
         {85, 85, 85, 0, 170, 170, 170, 255}},
        {"8-bit grey, transparent level 0x0102", OneRowPng(2, 8, 0, {2, 1}, {{"tRNS", {1, 2}}}), nullptr,
         {2, 2, 2, 0, 1, 1, 1, 255}},
        {"8-bit RGB, transparent colour with high bytes", OneRowPng(1, 8, 2, {1, 2, 3}, {{"tRNS", {9, 1, 9, 2, 9, 3}}}),
         nullptr, {3, 2, 1, 0}},
        // After the pixel data a transparency chunk changes nothing, nor is
        // it a second one.
        {"grey, tRNS after IDAT", OneRowPng(2, 8, 0, {2, 1}, {}, {{"tRNS", {0, 2}}}), nullptr, {2, 1}},
        {"palette, tRNS after IDAT", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}}, {{"tRNS", {0}}}), nullptr,
         {30, 20, 10, 60, 50, 40}},
        {"grey, tRNS before and after IDAT", OneRowPng(2, 8, 0, {2, 1}, {{"tRNS", {0, 2}}}, {{"tRNS", {0, 1}}}), nullptr,
         {2, 2, 2, 0, 1, 1, 1, 255}},
        {"palette, tRNS before and after IDAT",
         OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}, {"tRNS", {7}}}, {{"tRNS", {0}}}), nullptr,
         {30, 20, 10, 7, 60, 50, 40, 255}},
        {"a second PLTE", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}, {"PLTE", {1, 2, 3, 4, 5, 6}}}),
         "a second PLTE chunk"},
        {"a second tRNS", OneRowPng(2, 8, 3, {0, 1}, {{"PLTE", kPalette}, {"tRNS", {0}}, {"tRNS", {5}}}),
         "a second tRNS chunk"},
        {"a second grey tRNS", OneRowPng(2, 8, 0, {2, 1}, {{"tRNS", {0, 2}}, {"tRNS", {0, 1}}}), "a second tRNS chunk"},
        // A 1-bit palette names two entries, whatever PLTE holds.
        {"tRNS longer than a 1-bit palette", OneRowPng(2, 1, 3, {0x40}, {{"PLTE", kPalette}, {"tRNS", {1, 2, 3}}}),
         "tRNS of 3 bytes for colour type 3): more entries than the 2 of the palette"},
        {"tRNS as long as a 1-bit palette", OneRowPng(2, 1, 3, {0x40}, {{"PLTE", kPalette}, {"tRNS", {1, 2}}}),
         nullptr, {30, 20, 10, 1, 60, 50, 40, 2}},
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
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << error;
        EXPECT_EQ(ours.pixels, c.pixels) << c.what;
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
    int bothRead = 0, bothRefused = 0, onlyLibpng = 0, afterRead = 0;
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
            // Half the transparency chunks of the length the colour type
            // takes, so that many are read and a later one matters.
            const std::size_t fitting = kind.colourType == 0 ? 2 : kind.colourType == 2 ? 6 : 1 + random() % 2;
            const std::size_t length = palette ? 3 * (1 + random() % 20) : random() % 2 ? fitting : random() % 20;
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
        // What libpng reads the reader refuses only for what the file says
        // before its pixels (the same without the chunks after them), or
        // for a palette after them.
        if (theyRead && !weRead && error.find("the PLTE chunk comes after the pixel data") == std::string::npos) {
            tarnhost::Image alone;
            std::string aloneError;
            EXPECT_FALSE(tarnhost::ReadImage(Store("b.png", OneRowPng(width, kind.depth, kind.colourType, row, before)),
                                             &alone, &aloneError))
                << what << ": refused (" << error << ") for a chunk after the pixels";
            EXPECT_EQ(aloneError, error) << what;
        }
        if (weRead && theyRead) {
            EXPECT_EQ(ours.channels, theirs.channels) << what;
            EXPECT_EQ(ours.pixels, theirs.pixels) << what;
        }
        bothRead += weRead && theyRead;
        afterRead += weRead && !after.empty();
        bothRefused += !weRead && !theyRead;
        onlyLibpng += !weRead && theyRead;
    }
    // Each outcome is common enough to mean something.
    EXPECT_GT(bothRead, 100);
    EXPECT_GT(bothRefused, 30);
    EXPECT_GT(onlyLibpng, 30);
    EXPECT_GT(afterRead, 30);  // files with chunks after their pixels, read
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

}  // namespace
}  // namespace tarntest
