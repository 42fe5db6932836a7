// The sample picture: every plane and the mask show something of their own,
// every build draws the same bytes, and tarn-host sample writes it.

#include "cli/sample_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "picfile/picture_file.h"
#include "tests/cli_util.h"

namespace {

using tarnhost::Image;
using Plane = std::vector<std::uint8_t>;

// Picks every fourth byte starting at k, so k must be 0 to 3 and the picture must have four
// channels. Byte order in a pixel is blue, green, red, mask, as HasColour reads it, which makes k
// = 3 the mask. The plane keeps row order: the value at column x, row y is at y * width + x.
Plane PlaneOf(const Image& img, int k) {
    Plane p;
    for (std::size_t i = static_cast<std::size_t>(k); i < img.pixels.size(); i += 4) p.push_back(img.pixels[i]);
    return p;
}

// Looks for an exact match and ignores the fourth byte, so a colour counts even where the mask is
// clear. It reads three bytes from each multiple of 4 and relies on the size being a multiple of
// 4.
bool HasColour(const Image& img, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        if (img.pixels[i] == b && img.pixels[i + 1] == g && img.pixels[i + 2] == r) return true;
    return false;
}

TEST(SamplePictureTest, EveryPlaneDiffersAndTheMaskFadesSoftly) {
    const Image img = tarnhost::DrawSamplePicture(256, 192);
    // These are ASSERTs because the fixed indexes further down are only valid for 256x192 with
    // four channels.
    ASSERT_EQ(img.width, 256);
    ASSERT_EQ(img.height, 192);
    ASSERT_EQ(img.channels, 4);
    ASSERT_EQ(img.pixels.size(), 256u * 192 * 4);

    std::array<Plane, 4> planes;
    for (int k = 0; k < 4; ++k) planes[static_cast<std::size_t>(k)] = PlaneOf(img, k);
    for (std::size_t a = 0; a < 4; ++a) {
        // Each plane has to span the full range, 0 to 255. The inner loop then compares each of
        // the six pairs once, so a plane copied into another is noticed.
        EXPECT_EQ(*std::min_element(planes[a].begin(), planes[a].end()), 0) << "plane " << a;
        EXPECT_EQ(*std::max_element(planes[a].begin(), planes[a].end()), 255) << "plane " << a;
        for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(planes[a], planes[b]) << "planes " << a << " and " << b;
    }
    // The discs in pure primaries, and where they overlap.
    EXPECT_TRUE(HasColour(img, 0, 0, 255));
    EXPECT_TRUE(HasColour(img, 0, 255, 0));
    EXPECT_TRUE(HasColour(img, 255, 0, 0));
    // White needs all three colours at 255 in one pixel, which the maxima of the separate planes
    // do not show.
    EXPECT_TRUE(HasColour(img, 255, 255, 255));

    // The mask: clear at the corners, opaque in the middle, and in between
    // a gradual fade rather than a step, rising steadily along the middle row.
    const Plane& mask = planes[3];
    EXPECT_EQ(mask[0], 0);
    // Row 96, column 128 is the centre of the picture.
    EXPECT_EQ(mask[96 * 256 + 128], 255);
    // The set holds the distinct mask values. A hard edge would give about two of them; a soft
    // fade must use at least 200 of the 256 possible.
    EXPECT_GE(std::set<std::uint8_t>(mask.begin(), mask.end()).size(), 200u);
    const Plane::const_iterator row = mask.begin() + 96 * 256;
    // Covers columns 0 to 127, the left half only. Equal neighbours pass, so flat stretches are
    // allowed but a drop is not.
    EXPECT_TRUE(std::is_sorted(row, row + 128));
    // Ten pixels in from the left edge the fade must have begun, yet still be below half.
    EXPECT_LT(row[10], 128);
    EXPECT_GT(row[10], 0);
}

// The integer drawing makes the x87 build draw what the SSE one does; this
// digest holds in both.
TEST(SamplePictureTest, SameBytesInEveryBuild) {
    const Image img = tarnhost::DrawSamplePicture(256, 192);
    tarn::Md5Context ctx;
    tarn::Md5Init(&ctx);
    // The digest is taken over the raw pixels, not over a written file, so a change in PNG or BMP
    // writing cannot alter it, while a change to a single pixel does.
    tarn::Md5Update(static_cast<std::uint32_t>(img.pixels.size()), img.pixels.data(), &ctx);
    std::uint8_t digest[16];
    tarn::Md5Final(&ctx, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t d : digest) {
        // High half first: a byte of 0x90 becomes "90", the way the expected text begins.
        hex += digits[d >> 4];
        hex += digits[d & 15];
    }
    EXPECT_EQ(hex, "900b22d98dd234ccd7a7a75dcd716d47");
}

TEST(SamplePictureTest, OddSizesAreDrawn) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 300}, std::pair{300, 2}, std::pair{7, 5}}) {
        const Image img = tarnhost::DrawSamplePicture(w, h);
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        // Rows carry no padding, even at odd widths: 7x5 gives exactly 140 bytes.
        EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    }
    // A side of zero gives an empty picture.
    EXPECT_TRUE(tarnhost::DrawSamplePicture(0, 5).pixels.empty());
}

TEST(SamplePictureTest, CommandWritesItInTheFormatOfItsName) {
    using tarntest::Quote;
    using tarntest::RunTarnHost;
    const std::string dir = tarntest::TempFolder("sample");
    // Drawn in this process, to compare with what the command wrote and ReadImage read back.
    const Image expected = tarnhost::DrawSamplePicture(64, 48);
    for (const char* name : {"s.png", "s.bmp"}) {
        const std::string path = (std::filesystem::path(dir) / name).string();
        const tarntest::CommandResult r = RunTarnHost("sample " + Quote(path) + " --size 64x48");
        ASSERT_EQ(r.status, 0) << r.out;
        // Standard error is not merged in here, so standard output must be the path and a newline,
        // nothing more.
        EXPECT_EQ(r.out, path + "\n");
        Image back;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(path, &back, &error)) << error;
        EXPECT_EQ(back.width, 64);
        // Four channels must come back from the BMP too, otherwise the mask would have been lost
        // on the way.
        EXPECT_EQ(back.channels, 4) << name;
        EXPECT_EQ(back.pixels, expected.pixels) << name;
    }
    // Without --size the command draws 256x192.
    const std::string def = (std::filesystem::path(dir) / "default.png").string();
    ASSERT_EQ(RunTarnHost("sample " + Quote(def)).status, 0);
    Image back;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(def, &back, &error)) << error;
    EXPECT_EQ(back.width, 256);
    EXPECT_EQ(back.height, 192);

    // Each row pairs arguments that must be refused with a part of the message expected for them.
    const struct {
        std::string args;
        const char* message;
    } bad[] = {
        {"", "OUT is needed"},
        {Quote(dir + "/x.png") + " --size 0x10", "--size: '0x10'"},
        {Quote(dir + "/x.png") + " --size 64", "--size: '64'"},
        {Quote(dir + "/x.png") + " --size 9000x10", "from 1 to 8192"},
        {Quote(dir + "/x.png") + " --size +4x4", "--size: '+4x4'"},
        {Quote(dir + "/x.png") + " --size 4x-4", "--size: '4x-4'"},
        {Quote(dir + "/x.png") + " --size 4x4x4", "--size: '4x4x4'"},
        {Quote(dir + "/x.png") + " --size 04x4", "--size: '04x4'"},
        {Quote(dir + "/x.png") + " --size", "needs a value"},
        {Quote(dir + "/x.txt"), ".png, .bmp or .pgm"},
        {Quote(dir + "/x.pgm"), "one channel"},
        {Quote(dir + "/x.png") + " " + Quote(dir + "/y.png"), "one OUT only"},
        {"--colour", "unknown option"},
    };
    for (const auto& c : bad) {
        // The messages are looked for in both streams, as RunTarnHost by itself captures standard
        // output only.
        const tarntest::CommandResult r = RunTarnHost("sample " + c.args + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
    // A refused command must leave no file behind, even where the name itself was acceptable and
    // only the size or the format's channel count was wrong.
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.png"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.pgm"));
    EXPECT_EQ(RunTarnHost("sample --help").status, 0);
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The pictures README.md shows are committed in docs/pictures; they must be
// what scripts/demo.sh makes, byte for byte, in every build.  These are the
// demo's commands.
TEST(SamplePictureTest, TheReadmePicturesAreWhatTheDemoMakes) {
    using tarntest::Quote;
    using tarntest::RunTarnHost;
    const std::filesystem::path dir = tarntest::TempFolder("demo");
    const auto at = [&](const char* name) { return Quote((dir / name).string()); };
    // The order matters: extract reads the Sample.png that the first command writes, and combine
    // reads the planes extract leaves. The ASSERT in the loop stops at the first command that
    // fails.
    for (const std::string& command :
         {"sample " + at("Sample.png"), "extract " + at("Sample.png") + " --flags 255 --format png --out " +
                                            Quote(dir.string()),
          "combine --red " + at("RedChannel.png") + " --green " + at("GreenChannel.png") + " --blue " +
              at("BlueChannel.png") + " --alpha " + at("AlphaChannel.png") + " --out " + at("Recombined.png")}) {
        const tarntest::CommandResult r = RunTarnHost(command + " 2>&1");
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
    }
    // Gives an empty string for a file that cannot be opened. Binary mode keeps Windows from
    // translating line ends.
    const auto bytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::filesystem::path docs = std::filesystem::path(TARN_SOURCE_DIR) / "docs" / "pictures";
    int compared = 0;
    for (const char* name : {"Sample.png", "RedChannel.png", "GreenChannel.png", "BlueChannel.png",
                             "AlphaChannel.png", "RedChannelPicture.png", "GreenChannelPicture.png",
                             "BlueChannelPicture.png", "AlphaChannePicture.png", "Recombined.png"}) {
        const std::string made = bytes(dir / name), committed = bytes(docs / name);
        // Without this check, a picture missing on both sides would compare as two equal empty
        // strings.
        EXPECT_FALSE(made.empty()) << name;
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of the whole
        // binary contents.
        EXPECT_TRUE(made == committed) << name << " differs from docs/pictures (" << made.size() << " and "
                                       << committed.size() << " bytes)";
        ++compared;
    }
    // The loop finds committed pictures that are missing or different; this count finds extra
    // ones. Every entry of the folder counts, so an eleventh file of any kind fails the test.
    EXPECT_EQ(compared, static_cast<int>(std::distance(std::filesystem::directory_iterator(docs),
                                                       std::filesystem::directory_iterator())))
        << "docs/pictures holds pictures the demo does not make";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// sample draws; it loads no plug-in, so it works without any.
TEST(SamplePictureTest, SampleNeedsNoPlugin) {
    const std::string dir = tarntest::TempFolder("sample-alone");
    const std::string path = (std::filesystem::path(dir) / "s.bmp").string();
    // The folder is fresh and empty, so none.so does not exist, and any attempt to load it would
    // have nothing to open.
    const tarntest::CommandResult r =
        tarntest::RunTarnHost("--plugin " + tarntest::Quote(dir + "/none.so") + " sample " + tarntest::Quote(path) +
                              " --size 3x2 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(path));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
