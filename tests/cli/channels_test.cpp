// tarn-host extract and combine, run as a user runs them: picture files in,
// picture files out, byte for byte against plain reference loops.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "tests/bmp_craft.h"
#include "tests/picture_write.h"
#include "tests/channels_reference.h"
#include "tests/cli_util.h"

namespace tarntest {
namespace {

namespace fs = std::filesystem;
using tarnhost::Image;

// Matched with find against the run's output, so it need be only a part of the message, but its
// words must be exactly those printed. The tests pair it with status 2.
const char* const kNotThirtyTwoBit = "a source picture cannot be locked or is not 32 bits per pixel";
// Expected both when combine gets no input at all and when its inputs differ in size; the two
// cases share one message.
const char* const kNoUsableArgument = "no usable argument, or arguments that differ in size";

// Rows are packed without padding, so a 17 x 9 picture of 4 channels holds 612 bytes. The cast on
// width makes the whole product a size_t. Callers give each picture another seed, so that a mix-up
// of two pictures shows as wrong bytes.
Image MakeImage(std::int32_t width, std::int32_t height, int channels, std::uint32_t seed) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.pixels = RandomBytes(static_cast<std::size_t>(width) * height * channels, seed);
    return img;
}

// A 24-bit BMP, which the host's own writer does not make: top-down rows
// padded to 4 bytes.
void WriteBmp24(const std::string& path, const Image& img) {
    // A negative height is how a BMP says its rows run top-down. The picture tested is 3 pixels
    // wide, so the 9 colour bytes of a row take 12 in the file, and a reader that ignored the
    // padding would go wrong from the second row.
    tarntest::BmpLayout layout;
    layout.width = img.width;
    layout.height = -img.height;
    layout.pixels = img.pixels;
    const std::vector<std::uint8_t> file = tarntest::BmpFile(layout);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the host is started on it. Binary mode keeps pixel bytes equal to a line feed from
    // being expanded on Windows.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// The picture in 32-bit form, as tarn-host hands a PNG to the host:
// grey and colour pictures opaque.
Image Bgra(const Image& img) {
    // Four channels pass through with their own fourth byte, not made opaque. The code below is
    // for 1 or 3 channels.
    if (img.channels == 4) return img;
    Image out{img.width, img.height, 4, {}};
    const std::size_t c = static_cast<std::size_t>(img.channels);
    // Steps one source pixel at a time. With one channel every offset is 0, so a level of 90
    // becomes 90, 90, 90, 255; with three the bytes keep their blue, green, red order and only the
    // 255 is added.
    for (std::size_t i = 0; i < img.pixels.size(); i += c)
        out.pixels.insert(out.pixels.end(), {img.pixels[i], img.pixels[i + (c == 1 ? 0 : 1)],
                                             img.pixels[i + (c == 1 ? 0 : 2)], 255});
    return out;
}

// Colour bytes only: what a PNG without alpha holds of a 32-bit picture.
Bytes Bgr(const Bytes& bgra) {
    // The input must be whole 4-byte pixels, since each step reads up to i + 2 without a check.
    // The 6 x 4 source below goes from 96 bytes to 72.
    Bytes out;
    for (std::size_t i = 0; i < bgra.size(); i += 4) out.insert(out.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
    return out;
}

bool IsPng(const std::string& path) {
    // Zeroed first, so a file that is missing or shorter than the 8-byte signature leaves zeros
    // behind and compares unequal, with no separate check of the read.
    char head[8] = {};
    std::ifstream(path, std::ios::binary).read(head, sizeof head);
    return std::string(head, sizeof head) == std::string("\x89PNG\r\n\x1a\n", 8);
}

// Gives each test a folder of its own and the helpers that write inputs and check results. A fatal
// check inside a helper ends only that helper, so the test goes on to its next check.
class ChannelsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is asked for under the running test's name, so tests of this fixture do not
        // ask for the same one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = TempFolder(std::string(info->name()));
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not turn a passing test into a failing one.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The name may hold a subfolder, as in "out/RedChannel.pgm". Nothing is created or checked
    // here, so it serves as well for files that must not exist.
    std::string PathOf(const std::string& name) const { return (fs::path(folder) / name).string(); }

    // The callers choose BMP, PGM or PNG through the ending of the name. The path comes back
    // unquoted, and also after a failed write, which is recorded without ending the test; callers
    // quote it for the command line.
    std::string Write(const std::string& name, const Image& img) {
        const std::string path = PathOf(name);
        std::string error;
        EXPECT_TRUE(tarntest::WriteImage(path, img, &error)) << error;
        return path;
    }

    // EXPECT is used because the fatal ASSERT forms need a function that returns void. After a
    // failed read the caller still gets an image, and its own size and pixel checks then run on
    // that.
    Image Read(const std::string& path) {
        Image img;
        std::string error;
        EXPECT_TRUE(tarnhost::ReadImage(path, &img, &error)) << error;
        return img;
    }

    // Checks a written picture file: its size and its colour bytes.
    void ExpectPicture(const std::string& path, std::int32_t width, std::int32_t height, const Bytes& bgra) {
        SCOPED_TRACE(path);
        const Image img = Read(path);
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        // Fatal, because the comparison after it treats the pixels as 4-byte groups. Only colour
        // is compared, so the fourth byte of a picture read back may differ from the expected one.
        ASSERT_EQ(img.channels, 4);
        EXPECT_EQ(ColourBytes(img.pixels), ColourBytes(bgra));
    }

    // Checks a PNG file's pixels as the reader gives them: channels and bytes.
    void ExpectPng(const std::string& path, std::int32_t width, std::int32_t height, int channels, const Bytes& pixels) {
        SCOPED_TRACE(path);
        // The reader takes BMP and PGM files too, so matching pixels alone would not show that a
        // PNG was written.
        ASSERT_TRUE(IsPng(path));
        const Image img = Read(path);
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        EXPECT_EQ(img.channels, channels);
        EXPECT_EQ(img.pixels, pixels);
    }

    // For single-channel files: the levels must match exactly, one byte per pixel in row order.
    void ExpectPlane(const std::string& path, std::int32_t width, std::int32_t height, const Bytes& levels) {
        SCOPED_TRACE(path);
        const Image img = Read(path);
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        EXPECT_EQ(img.channels, 1);
        EXPECT_EQ(img.pixels, levels);
    }

    // Set by SetUp before each test body; TearDown removes it with all it holds, so nothing in it
    // may be needed by another test.
    std::string folder;
};

// Every result of flags 255, at awkward sizes, threads and picture forms;
// then the files go back through combine, as planes and as pictures, and
// give the source back.
TEST_F(ChannelsCliTest, ExtractWritesEveryResultAndCombineGivesTheSourceBack) {
    // The options are put straight before the command word, so a text that is not empty must end
    // in a space.
    struct Run {
        std::int32_t width, height;
        const char* options;
    };
    // Covers a single pixel, a single column and a single row, odd sizes, and thread counts that
    // do not divide the rows: 40 rows with 7 threads, for instance.
    const Run runs[] = {
        {1, 1, ""},
        {5, 3, "--threads 3 "},
        {1, 40, "--threads 7 --picture-kind packed "},
        {40, 1, "--picture-kind packed "},
        {17, 9, "--threads 1 "},
    };
    std::uint32_t seed = 200;
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.width) + " x " + std::to_string(run.height) + " " + run.options);
        // The seed goes up twice a run, for source and mask, and then names the output folder: the
        // first run uses 201 and 202 and writes to out-202, the second writes to out-204. No run
        // can thus find the results of an earlier one.
        const Image source = MakeImage(run.width, run.height, 4, ++seed);
        const Image mask = MakeImage(run.width, run.height, 1, ++seed);
        const std::string sourcePath = Write("source.bmp", source), maskPath = Write("mask.pgm", mask);
        const std::string out = PathOf("out-" + std::to_string(seed));
        const CommandResult r = RunTarnHost(std::string(run.options) + "extract " + Quote(sourcePath) +
                                            " --flags 255 --out " + Quote(out) + " --mask " + Quote(maskPath) +
                                            " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        auto at = [&](const char* name) { return (fs::path(out) / name).string(); };
        const std::int32_t w = run.width, h = run.height;
        // Pixels lie in blue, green, red, alpha order, so red is index 2 and blue index 0.
        ExpectPlane(at("RedChannel.pgm"), w, h, ChannelOf(source.pixels, 2));
        ExpectPlane(at("GreenChannel.pgm"), w, h, ChannelOf(source.pixels, 1));
        ExpectPlane(at("BlueChannel.pgm"), w, h, ChannelOf(source.pixels, 0));
        // The alpha results must hold the mask's levels. The source's fourth byte is random as
        // well, so taking alpha from there would show.
        ExpectPlane(at("AlphaChannel.pgm"), w, h, mask.pixels);
        ExpectPicture(at("RedChannelPicture.bmp"), w, h, GreyPixels(ChannelOf(source.pixels, 2)));
        ExpectPicture(at("GreenChannelPicture.bmp"), w, h, GreyPixels(ChannelOf(source.pixels, 1)));
        ExpectPicture(at("BlueChannelPicture.bmp"), w, h, GreyPixels(ChannelOf(source.pixels, 0)));
        ExpectPicture(at("AlphaChannePicture.bmp"), w, h, GreyPixels(mask.pixels));

        // First way back: the four single-channel files. The source's colours must return, and the
        // mask must come out as a grey picture of its own, since a BMP result is checked for
        // colour only.
        const std::string planes = PathOf("planes.bmp"), planesMask = PathOf("planes-mask.bmp");
        const CommandResult p = RunTarnHost(
            std::string(run.options) + "combine --red " + Quote(at("RedChannel.pgm")) + " --green " +
            Quote(at("GreenChannel.pgm")) + " --blue " + Quote(at("BlueChannel.pgm")) + " --alpha " +
            Quote(at("AlphaChannel.pgm")) + " --out " + Quote(planes) + " --mask-out " + Quote(planesMask) + " 2>&1");
        ASSERT_EQ(p.status, 0) << p.out;
        ExpectPicture(planes, w, h, source.pixels);
        ExpectPicture(planesMask, w, h, GreyPixels(mask.pixels));

        // Second way back: the grey pictures written by the same extract run, with --pictures. The
        // expected results are the same as for the planes.
        const std::string pictures = PathOf("pictures.bmp"), picturesMask = PathOf("pictures-mask.bmp");
        const CommandResult q = RunTarnHost(
            std::string(run.options) + "combine --pictures --red " + Quote(at("RedChannelPicture.bmp")) +
            " --green " + Quote(at("GreenChannelPicture.bmp")) + " --blue " + Quote(at("BlueChannelPicture.bmp")) +
            " --alpha " + Quote(at("AlphaChannePicture.bmp")) + " --out " + Quote(pictures) + " --mask-out " +
            Quote(picturesMask) + " 2>&1");
        ASSERT_EQ(q.status, 0) << q.out;
        ExpectPicture(pictures, w, h, source.pixels);
        ExpectPicture(picturesMask, w, h, GreyPixels(mask.pixels));
    }
}

// Only the results asked for are written; a mask of another size gives the
// alpha plane no levels.
TEST_F(ChannelsCliTest, ExtractWritesOnlyWhatTheFlagsAskFor) {
    // 73 is 1 + 8 + 64, three bits for the three files expected below. The 2 x 2 mask does not fit
    // the 4 x 3 source.
    const Image source = MakeImage(4, 3, 4, 301), mask = MakeImage(2, 2, 1, 302);
    const std::string out = PathOf("out");
    const CommandResult r = RunTarnHost("extract " + Quote(Write("s.bmp", source)) + " --flags 73 --out " +
                                        Quote(out) + " --mask " + Quote(Write("m.pgm", mask)) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with a sorted list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AlphaChannel.pgm", "BlueChannelPicture.bmp", "RedChannel.pgm"}));
    // The misfit mask is no error: the plane is still written at the source's size, 4 x 3, as 12
    // zeros.
    ExpectPlane((fs::path(out) / "AlphaChannel.pgm").string(), 4, 3, Bytes(12, 0));
}

// A 24-bit source: the mixer's code 2, its meaning, status 2, nothing written.
// A 24-bit BMP, the kind most programs write, is read as a 32-bit picture
// as a PNG is, and split; --keep-depth hands it on at its 24 bits, which
// the mixer refuses, and the message says why it was 24 bits.  Grey
// pictures alike, in extract and combine --pictures.
TEST_F(ChannelsCliTest, BmpsAndPgmsAreReadAs32BitPicturesUnlessKeptAtTheirDepth) {
    const Image rgb = MakeImage(3, 2, 3, 311), grey = MakeImage(3, 2, 1, 312);
    const std::string source = PathOf("rgb.bmp"), pgm = Write("grey.pgm", grey);
    WriteBmp24(source, rgb);
    const std::string out = PathOf("out");
    // 23 is 1 + 2 + 4 + 16: the three colour planes and the red picture, which are the files
    // checked below.
    CommandResult r = RunTarnHost("extract " + Quote(source) + " --flags 23 --out " + Quote(out) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    for (int c = 0; c < 3; ++c) {
        Bytes levels;
        // Turns the loop's red, green, blue order into the stored blue, green, red: c = 0 reads
        // offset 2, c = 1 offset 1, c = 2 offset 0.
        for (std::size_t at = 0; at < rgb.pixels.size(); at += 3) levels.push_back(rgb.pixels[at + 2 - c]);
        ExpectPlane(PathOf(std::string("out/") + (c == 0 ? "Red" : c == 1 ? "Green" : "Blue") + "Channel.pgm"), 3, 2,
                    levels);
    }
    Bytes redPicture;
    for (std::size_t at = 0; at < rgb.pixels.size(); at += 3) redPicture.insert(redPicture.end(), {rgb.pixels[at + 2], rgb.pixels[at + 2], rgb.pixels[at + 2], 255});
    ExpectPicture(PathOf("out/RedChannelPicture.bmp"), 3, 2, redPicture);
    r = RunTarnHost("extract " + Quote(pgm) + " --flags 2 --out " + Quote(PathOf("grey")) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // A grey picture carries its level in all three colours, so its green plane is the picture
    // itself.
    ExpectPlane(PathOf("grey/GreenChannel.pgm"), 3, 2, grey.pixels);
    r = RunTarnHost("combine --pictures --red " + Quote(pgm) + " --out " + Quote(PathOf("c.png")) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    struct Case {
        std::string args;
        std::string depthSays;
    };
    // The cases share the output names "kept" and "kept.bmp", which works only because every one
    // of them must fail without creating anything.
    const Case refused[] = {
        {"extract --keep-depth " + Quote(source) + " --flags 255 --out " + Quote(PathOf("kept")),
         "'" + source + "' is handed on at its own 24 bits (--keep-depth)"},
        {"extract --keep-depth " + Quote(pgm) + " --flags 1 --out " + Quote(PathOf("kept")),
         "is handed on at its own 8 bits (--keep-depth)"},
        {"combine --keep-depth --pictures --red " + Quote(source) + " --out " + Quote(PathOf("kept.bmp")),
         "is handed on at its own 24 bits (--keep-depth)"},
    };
    for (const Case& c : refused) {
        r = RunTarnHost(c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        // Both texts are required: the mixer's own reason, and the host's added note on why the
        // picture had that depth.
        EXPECT_NE(r.out.find(kNotThirtyTwoBit), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.depthSays), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(PathOf("kept")));
        EXPECT_FALSE(fs::exists(PathOf("kept.bmp")));
    }
}

// Each case must end with status 1 and a message that holds the file, option or value at fault.
// Status 2 is what the other tests expect when the mixer itself refuses.
TEST_F(ChannelsCliTest, BadArgumentsAndFilesAreNamed) {
    const std::string good = Write("good.bmp", MakeImage(2, 2, 4, 321));
    const std::string plane = Write("plane.pgm", MakeImage(2, 2, 1, 322));
    const std::string junk = PathOf("junk.bmp");
    // The name ends in .bmp but the content does not begin with the letters BM. The temporary
    // stream closes at once, so the text is on disk before the first case runs.
    std::ofstream(junk) << "not a picture at all";
    // Already quoted, unlike the other paths here, so the cases append it as it is.
    const std::string out = Quote(PathOf("out"));
    struct Case {
        std::string args;
        const char* says;
    };
    // 256 is one past 255, the highest flags value used in these tests. "combine --red" ends where
    // its value should stand, and the last three cases have output names that combine does not
    // take.
    const Case cases[] = {
        {"extract " + Quote(PathOf("missing.bmp")) + " --flags 1 --out " + out, "missing.bmp"},
        {"extract " + Quote(junk) + " --flags 1 --out " + out, "junk.bmp"},
        {"extract " + Quote(good) + " --flags 1 --out " + out + " --mask " + Quote(junk), "junk.bmp"},
        {"extract " + Quote(good) + " --out " + out, "--flags"},
        {"extract " + Quote(good) + " --flags 256 --out " + out, "256"},
        {"extract " + Quote(good) + " --flags 1", "--out"},
        {"extract " + Quote(good) + " --flags 1 --out " + out + " --frobnicate", "--frobnicate"},
        {"combine --red " + Quote(plane), "--out"},
        {"combine --red " + Quote(good) + " --out " + out, "good.bmp"},
        {"combine --red " + Quote(PathOf("missing.pgm")) + " --out " + out, "missing.pgm"},
        {"combine --red", "--red"},
        {"extract " + Quote(good) + " --flags 1 --out " + out + " --format gif", "'gif'"},
        {"combine --red " + Quote(plane) + " --out " + Quote(PathOf("out.gif")), "out.gif"},
        {"combine --red " + Quote(plane) + " --out " + Quote(PathOf("out")), ".bmp or .png"},
        {"combine --red " + Quote(plane) + " --out " + Quote(PathOf("r.png")) + " --mask-out " +
             Quote(PathOf("m.pgm")), "m.pgm"},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunTarnHost(c.args + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // Checked once after the loop, as the cases share these paths: a file or folder left by any of
    // them would still be there.
    EXPECT_FALSE(fs::exists(PathOf("out")));
    EXPECT_FALSE(fs::exists(PathOf("r.png")));
}

// One plane for a grey result; no plane, or planes of different sizes: the
// mixer's code 4, status 2, nothing written.
TEST_F(ChannelsCliTest, CombineSubstitutesAndReportsTheMixersErrors) {
    const Image green = MakeImage(5, 2, 1, 331), small = MakeImage(2, 2, 1, 332);
    const std::string greenPath = Write("green.pgm", green), smallPath = Write("small.pgm", small);
    const std::string out = PathOf("out.bmp"), mask = PathOf("mask.bmp");
    const CommandResult r = RunTarnHost("combine --green " + Quote(greenPath) + " --out " + Quote(out) +
                                        " --mask-out " + Quote(mask) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // With green alone, its levels stand in for red and blue too, so the result is a grey picture
    // of the green plane.
    ExpectPicture(out, 5, 2, GreyPixels(green.pixels));
    EXPECT_FALSE(fs::exists(mask));  // the result has no mask
    // The failing runs below write to this same path, so the good result must go first or the
    // check that nothing exists would find it.
    fs::remove(out);

    // The first run names no input at all; the second gives a 5 x 2 and a 2 x 2 plane.
    for (const std::string& args : {std::string("--pictures"), "--red " + Quote(greenPath) + " --blue " + Quote(smallPath)}) {
        const CommandResult e = RunTarnHost("combine " + args + " --out " + Quote(out) + " 2>&1");
        EXPECT_EQ(e.status, 2) << args;
        EXPECT_NE(e.out.find(kNoUsableArgument), std::string::npos) << e.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Each kind of source through extract --format png: a PNG becomes a 32-bit
// picture and its alpha the mask, unless --mask names one; a BMP's fourth
// byte is never a mask.  Every result is a PNG without alpha: planes and the
// grey channel pictures as grey PNG.
TEST_F(ChannelsCliTest, ExtractTakesAPngsAlphaAsTheMaskAndWritesPng) {
    const std::int32_t w = 7, h = 5;
    const Image rgba = MakeImage(w, h, 4, 401), rgb = MakeImage(w, h, 3, 402), grey = MakeImage(w, h, 1, 403);
    const Image mask = MakeImage(w, h, 1, 404);
    const std::string maskPath = Write("mask.pgm", mask);
    struct Case {
        const char* name;
        // A reference, so the pictures must outlive the table; they are locals declared before it.
        const Image& image;
        bool withMask;
        Bytes alpha;  // the alpha plane; empty: no mask, all 0
    };
    // The first two cases use the same PNG, so only --mask changes the expected alpha. The last
    // writes the same pixels as a BMP, where the fourth byte must not count.
    const Case cases[] = {
        {"rgba.png", rgba, false, ChannelOf(rgba.pixels, 3)},
        {"rgba.png", rgba, true, mask.pixels},
        {"rgb.png", rgb, false, {}},
        {"grey.png", grey, false, {}},
        {"bgra.bmp", rgba, false, {}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.withMask ? " --mask" : ""));
        // A new folder for each case: an AlphaChannePicture.png left by a case with a mask would
        // spoil the check that a case without one writes none.
        const std::string out = PathOf("out-" + std::to_string(++run));
        const CommandResult r = RunTarnHost("extract " + Quote(Write(c.name, c.image)) + " --flags 255 --format png" +
                                            (c.withMask ? " --mask " + Quote(maskPath) : "") + " --out " +
                                            Quote(out) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        auto at = [&](const char* name) { return (fs::path(out) / name).string(); };
        const Bytes source = Bgra(c.image).pixels;
        // In stored order, so that k serves both as the place in this list and as the channel's
        // offset in a pixel.
        const char* const names[] = {"Blue", "Green", "Red"};
        for (int k = 0; k < 3; ++k) {
            ExpectPng(at((names[k] + std::string("Channel.png")).c_str()), w, h, 1, ChannelOf(source, k));
            ExpectPng(at((names[k] + std::string("ChannelPicture.png")).c_str()), w, h, 1, ChannelOf(source, k));
        }
        // Without a mask the alpha plane is still written, as 7 x 5 = 35 zeros, while the alpha
        // picture is left out.
        const Bytes alpha = c.alpha.empty() ? Bytes(static_cast<std::size_t>(w * h), 0) : c.alpha;
        ExpectPng(at("AlphaChannel.png"), w, h, 1, alpha);
        EXPECT_EQ(fs::exists(at("AlphaChannePicture.png")), !c.alpha.empty());
        if (!c.alpha.empty()) ExpectPng(at("AlphaChannePicture.png"), w, h, 1, alpha);
    }
}

// combine writes PNG by the name: the mask becomes the alpha (and a PNG
// picture used as --alpha gives its grey level, not its own alpha); without
// a mask the PNG has none.  Extract's PNG results give the source back.
TEST_F(ChannelsCliTest, CombineWritesPngWithTheMaskAsAlpha) {
    const std::int32_t w = 6, h = 4;
    const Image source = MakeImage(w, h, 4, 411);
    // No mask file takes part here: extract has to get these levels from the source PNG's own
    // alpha.
    const Bytes alpha = ChannelOf(source.pixels, 3);
    const std::string dir = PathOf("parts");
    const CommandResult e = RunTarnHost("extract " + Quote(Write("s.png", source)) + " --flags 255 --format png --out " +
                                        Quote(dir) + " 2>&1");
    ASSERT_EQ(e.status, 0) << e.out;
    auto part = [&](const char* name) { return Quote((fs::path(dir) / name).string()); };
    const std::string planes = "--red " + part("RedChannel.png") + " --green " + part("GreenChannel.png") +
                               " --blue " + part("BlueChannel.png");
    const std::string pictures = "--pictures --red " + part("RedChannelPicture.png") + " --green " +
                                 part("GreenChannelPicture.png") + " --blue " + part("BlueChannelPicture.png");
    // The alpha levels as the colour of a PNG that is itself all but clear.
    Image levelsWithAlpha = Bgra(Image{w, h, 1, alpha});
    // Every alpha byte becomes 1 while the colours keep the wanted levels. If combine took this
    // file's alpha instead of its grey, the result's alpha would be 1 throughout.
    for (std::size_t i = 3; i < levelsWithAlpha.pixels.size(); i += 4) levelsWithAlpha.pixels[i] = 1;
    const std::string other = Write("other.png", MakeImage(w + 1, h, 1, 412));

    struct Case {
        std::string args;
        int channels;  // of the PNG written
        Bytes pixels;
    };
    // The channel count follows from the inputs: colours with a mask give 4, colours alone 3, and
    // a single plane 1. The first three cases supply the same alpha in three ways and must give
    // the same pixels.
    const Case cases[] = {
        {planes + " --alpha " + part("AlphaChannel.png"), 4, source.pixels},
        {pictures + " --alpha " + part("AlphaChannePicture.png"), 4, source.pixels},
        {pictures + " --alpha " + Quote(Write("levels.png", levelsWithAlpha)), 4, source.pixels},
        {planes, 3, Bgr(source.pixels)},
        {"--green " + part("GreenChannel.png"), 1, ChannelOf(source.pixels, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = PathOf("out.png"), maskOut = PathOf("mask.png");
        const CommandResult r =
            RunTarnHost("combine " + c.args + " --out " + Quote(out) + " --mask-out " + Quote(maskOut) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        ExpectPng(out, w, h, c.channels, c.pixels);
        // The mask file is asked for in every case but must appear only when there is a mask.
        EXPECT_EQ(fs::exists(maskOut), c.channels == 4);
        if (c.channels == 4) ExpectPng(maskOut, w, h, 1, alpha);
        // All cases write to the same two names, so both are cleared; otherwise a mask from one
        // case would be found in the next, which should have none.
        fs::remove(out);
        fs::remove(maskOut);
    }

    // A mask of another size cannot be a PNG's alpha; a BMP takes the
    // picture and --mask-out the mask.
    const std::string png = PathOf("odd.png"), bmp = PathOf("odd.bmp"), maskBmp = PathOf("odd-mask.bmp");
    // The mask is 7 x 4 and the picture 6 x 4. The run ends with status 1, not the mixer's 2, and
    // the message gives the mask's size.
    const CommandResult r = RunTarnHost("combine " + pictures + " --alpha " + Quote(other) + " --out " + Quote(png) +
                                        " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("its mask 7 x 4"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(png));
    // The same inputs succeed with a BMP and a separate mask file, which keeps its own width of 7
    // instead of being cut to the picture's 6.
    const CommandResult b = RunTarnHost("combine " + pictures + " --alpha " + Quote(other) + " --out " + Quote(bmp) +
                                        " --mask-out " + Quote(maskBmp) + " 2>&1");
    ASSERT_EQ(b.status, 0) << b.out;
    ExpectPicture(bmp, w, h, source.pixels);
    EXPECT_EQ(Read(maskBmp).width, w + 1);
}

}  // namespace
}  // namespace tarntest
