// Picture files: what the writers produce reads back unchanged, the readers
// understand the layouts other programs write, and bad files are refused
// with a message instead of a crash or a huge allocation.

#include "picfile/picture_file.h"
#include "picfile/sink.h"
#include "tests/bmp_craft.h"
#include "tests/picfile/picfile_folder.h"
#include "tests/picture_write.h"
#include "tests/png_craft.h"
#include "tests/png_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnhost::Image;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;  // samples hold NUL bytes
using tarntest::AppendChunk;
using tarntest::Crc32;
using tarntest::Deflated;
using tarntest::PutBe32;
using tarntest::MakePng;
using tarntest::PngLayout;

using tarntest::BmpLayout;
using tarntest::PutLe16;
using tarntest::PutLe32;

// Shortens the call for the tests below. The bytes go to disk unchecked by the reader, so a test
// may describe a layout that must be refused as well as a good one.
Bytes MakeBmp(const BmpLayout& s) { return tarntest::BmpFile(s); }

// Fills n bytes with start, start + 7, start + 14 and so on modulo 256: Counting(4) gives 1, 8,
// 15, 22. As 7 is odd, no value repeats within 256 bytes, so swapped rows, swapped channels or a
// shift by a few bytes change the result and a comparison sees them.
Bytes Counting(std::size_t n, std::uint8_t start = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + 7 * i);
    return b;
}

// Copies by the string's length, so NUL bytes survive. That holds only if the string was built
// with its length, hence the s suffix on the samples: a plain literal would end at its first NUL
// and lose the pixel bytes after it.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// GoogleTest builds a new fixture object for each test, so every test gets its own folder_ member.
// Names such as "p.png" may therefore be used by several tests, and within one test a later Store
// or writer call under the same name replaces the earlier content.
class ImageFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // folder that could not be made and reports misleading read errors.
    void SetUp() override { ASSERT_TRUE(folder_.Made()); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::string Store(const std::string& name, const Bytes& content) const { return folder_.Store(name, content); }
    // Static underneath, as it takes a full path and not a name: pass it what Path or Store
    // returned.
    Bytes Load(const std::string& path) const { return tarntest::PicfileFolder::Load(path); }

    // Reads content that must be refused; returns the reason, which is the
    // caller's to put after the file's name.
    std::string Refusal(const Bytes& content) {
        // The same name serves each refused file, so a table of cases overwrites one file and does
        // not fill the folder.
        const std::string path = Store("bad", content);
        Image img;
        // A marker that no refused header is expected to yield. If it is still 99 after the failed
        // read, the reader did not write the width before it found the fault.
        img.width = 99;
        std::string error;
        std::vector<std::string> warnings;
        // The checks here are EXPECT, not ASSERT: an ASSERT returns without a value, which does
        // not compile in a function that returns a string. A failed check is thus recorded and the
        // message still goes to the caller.
        EXPECT_FALSE(tarnhost::ReadImage(path, &img, &error, &warnings));
        EXPECT_EQ(img.width, 99) << "the output was touched";
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find(path), std::string::npos) << "the reason names the file: " << error;
        return error;
    }

    // Must stay above dir_: members are initialised in the order they are declared, and dir_ takes
    // its reference from this object.
    tarntest::PicfileFolder folder_{"image-file"};
    const fs::path& dir_ = folder_.Dir();
};

TEST_F(ImageFileTest, Bmp32RoundTripIsByteExact) {
    Image img;
    img.width = 5;
    img.height = 3;
    img.channels = 4;
    img.pixels = Counting(5 * 3 * 4);
    const std::string path = Path("rgba.bmp");
    std::string error;
    ASSERT_TRUE(tarntest::WriteBmp32(path, img, &error)) << error;

    // Bottom-up: the file's first pixel row is the picture's last.
    const Bytes file = Load(path);
    // The 54 bytes are the 14-byte file header and the 40-byte info header; 5 x 3 pixels of 4
    // bytes add 60, so the file has 114. Rows of four-byte pixels are multiples of four already,
    // so no padding is counted. The size is asserted because the next check reads 20 bytes from
    // offset 54.
    ASSERT_EQ(file.size(), 54u + img.pixels.size());
    // A row is 5 x 4 = 20 bytes, so the picture's third and last row starts at 2 * 20 = 40 in the
    // pixels and must lie at offset 54 in the file.
    EXPECT_TRUE(std::equal(file.begin() + 54, file.begin() + 54 + 20, img.pixels.begin() + 2 * 20));

    Image back;
    ASSERT_TRUE(tarnhost::ReadImage(path, &back, &error)) << error;
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.channels, 4);
    EXPECT_EQ(back.pixels, img.pixels);
}

// The 32-bit writer has to supply the channels a picture lacks: a grey level goes into blue, green
// and red alike, and alpha becomes 255. The grey level 10 so reads back as 10, 10, 10, 255, and
// the picture comes back with four channels, not the one or three it was written from.
TEST_F(ImageFileTest, Bmp32ExpandsGreyAndBgr) {
    Image grey{2, 1, 1, {10, 200}};
    Image bgr{2, 1, 3, {1, 2, 3, 4, 5, 6}};
    const struct {
        Image img;
        Bytes expected;
    } cases[] = {
        {grey, {10, 10, 10, 255, 200, 200, 200, 255}},
        {bgr, {1, 2, 3, 255, 4, 5, 6, 255}},
    };
    for (const auto& c : cases) {
        std::string error;
        Image back;
        ASSERT_TRUE(tarntest::WriteBmp32(Path("x.bmp"), c.img, &error)) << error;
        ASSERT_TRUE(tarnhost::ReadImage(Path("x.bmp"), &back, &error)) << error;
        EXPECT_EQ(back.channels, 4);
        EXPECT_EQ(back.pixels, c.expected);
    }
}

TEST_F(ImageFileTest, PgmRoundTripIsByteExact) {
    // Starts at 0, so that black and a NUL byte right after the text header are among the samples;
    // the 14 levels run from 0 to 91.
    Image img{7, 2, 1, Counting(14, 0)};
    std::string error;
    ASSERT_TRUE(tarntest::WritePgm(Path("g.pgm"), img, &error)) << error;
    Image back;
    ASSERT_TRUE(tarnhost::ReadImage(Path("g.pgm"), &back, &error)) << error;
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.pixels, img.pixels);
}

TEST_F(ImageFileTest, WritersRefuseWhatTheyCannotWrite) {
    // Each picture breaks one rule. The last claims 2 x 2 pixels of 4 bytes, which need 16 bytes,
    // and holds 15: a writer that trusted the sides alone would read past the end of the vector.
    const struct {
        const char* what;
        Image img;
        bool pgm;
    } cases[] = {
        {"PGM of colours", Image{1, 1, 3, {1, 2, 3}}, true},
        {"two channels", Image{1, 1, 2, {1, 2}}, false},
        {"empty", Image{}, false},
        {"pixels short", Image{2, 2, 4, Bytes(15)}, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string path = Path("out");
        const bool ok = c.pgm ? tarntest::WritePgm(path, c.img, &error) : tarntest::WriteBmp32(path, c.img, &error);
        EXPECT_FALSE(ok) << c.what;
        // rfind with position 0 can match at the start only, so this tests that the message begins
        // with the path. The writers put the path in their messages, whereas the reader leaves it
        // to its caller, as Refusal checks.
        EXPECT_EQ(error.rfind(path, 0), 0u) << c.what << ": " << error;
        // A refusal must come before the file is created. All cases share one path, so a file left
        // behind by one of them would also fail the cases after it.
        EXPECT_FALSE(fs::exists(path)) << c.what;
    }
    std::string error;
    // The picture itself is fine here; the parent folders do not exist, so the failure comes from
    // opening the file and not from the checks of the picture.
    EXPECT_FALSE(tarntest::WritePgm((dir_ / "no" / "such" / "dir.pgm").string(), Image{1, 1, 1, {0}}, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST_F(ImageFileTest, BottomUpAndTopDownReadTheSame) {
    const Bytes pixels = Counting(3 * 2 * 3);
    // The sign of a BMP height tells the row order: 2 stores the last row first, -2 the first row
    // first. The pixels are given in picture order both times, and the image must come back the
    // same with the height 2, its sign dropped.
    for (std::int32_t height : {2, -2}) {
        BmpLayout layout;
        layout.width = 3;
        layout.height = height;
        layout.pixels = pixels;
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("o.bmp", MakeBmp(layout)), &img, &error)) << error;
        EXPECT_EQ(img.height, 2);
        EXPECT_EQ(img.channels, 3);
        EXPECT_EQ(img.pixels, pixels) << "height " << height;
    }
}

TEST_F(ImageFileTest, Bmp24RowsSkipTheirPadding) {
    // BMP rows are padded to a multiple of four bytes. With three rows, a reader that took the
    // padding for pixels would shift the second and third row, which a single row could not show.
    for (std::int32_t width : {1, 3, 5}) {  // 3, 9 and 15 bytes: padded by 1, 3 and 1
        BmpLayout layout;
        layout.width = width;
        layout.height = 3;
        // Three bytes a pixel by three rows, without padding: for width 5 that is 45 bytes, while
        // the rows in the file take 16 bytes each, 48 in all.
        layout.pixels = Counting(static_cast<std::size_t>(width) * 3 * 3);
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("p.bmp", MakeBmp(layout)), &img, &error)) << error;
        EXPECT_EQ(img.pixels, layout.pixels) << "width " << width;
    }
}

TEST_F(ImageFileTest, Bmp8UsesThePalette) {
    std::vector<std::uint32_t> greys, colours;
    // Index i stands for level 255 - i. With a table of entries equal to their indices, a reader
    // that copied the indices and ignored the table would pass too.
    for (std::uint32_t i = 0; i < 256; ++i) greys.push_back((255 - i) * 0x010101u);  // inverted
    // Entries are written as 0x00RRGGBB, so 0x00102030 is red 0x10, green 0x20, blue 0x30 and
    // comes out as the bytes 30 20 10 in hexadecimal, in BGR order.
    colours = {0x00102030u, 0x00405060u};
    const struct {
        std::vector<std::uint32_t> palette;
        int channels;
        Bytes expected;
    } cases[] = {
        {greys, 1, {255, 254, 0}},                   // grey: the entries' levels
        {colours, 3, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10}},  // BGR
    };
    for (const auto& c : cases) {
        BmpLayout layout;
        layout.width = 3;
        layout.height = 1;
        layout.depth = 8;
        layout.palette = c.palette;
        // The colour table has two entries, so its row uses indices 0 and 1 only; the grey one has
        // all 256 and can be tried at its last index, 255, which must give level 0.
        layout.pixels = c.channels == 1 ? Bytes{0, 1, 255} : Bytes{0, 1, 0};
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("i.bmp", MakeBmp(layout)), &img, &error)) << error;
        // The palette decides the channel count: entries that are all grey give one channel,
        // coloured ones three, though both files have 8 bits a pixel.
        EXPECT_EQ(img.channels, c.channels);
        EXPECT_EQ(img.pixels, c.expected);
    }
}

TEST_F(ImageFileTest, Bmp32BitfieldsAndLargeHeaders) {
    // With a 40-byte header the three colour masks follow the header, before the pixels; the 108
    // and 124-byte headers hold them inside. The pixels thus begin at different places, and the
    // reader must find them in all three layouts.
    for (std::uint32_t headerSize : {40u, 108u, 124u}) {
        BmpLayout layout;
        layout.width = 2;
        layout.height = -2;
        layout.depth = 32;
        // Compression 3 is BI_BITFIELDS: the pixel layout is told by masks. BadBmpsAreRefused
        // tries the same value with 24 bits and with masks in another order, both of which are
        // refused.
        layout.compression = 3;
        layout.headerSize = headerSize;
        layout.pixels = Counting(16);
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("f.bmp", MakeBmp(layout)), &img, &error)) << headerSize << error;
        EXPECT_EQ(img.channels, 4);
        EXPECT_EQ(img.pixels, layout.pixels);
    }
}

TEST_F(ImageFileTest, BadBmpsAreRefused) {
    BmpLayout layout;
    layout.width = 4;
    layout.height = 3;
    // Rows of 4 x 3 = 12 bytes need no padding, so the last byte of the file is a pixel byte, and
    // cutting one byte off really loses a part of the picture.
    layout.pixels = Counting(4 * 3 * 3);
    const Bytes good = MakeBmp(layout);  // 54 bytes of headers, 36 of pixels

    BmpLayout indexed;
    indexed.width = 2;
    indexed.height = 1;
    indexed.depth = 8;
    indexed.palette = {0x00FF0000u, 0x0000FF00u};
    indexed.pixels = {0, 2};  // 2 is past the two-entry table

    // A grey palette whose entries are their own levels, but only 16 of
    // them: the pixels cannot be taken as they lie without a check.
    BmpLayout shortGrey = indexed;
    shortGrey.palette.clear();
    for (std::uint32_t i = 0; i < 16; ++i) shortGrey.palette.push_back(i * 0x010101u);
    // Index 3 is in the table and 200 is not. The level of entry 3 equals its index, so the first
    // pixel alone would give no hint that the table matters.
    shortGrey.pixels = {3, 200};

    BmpLayout masked;
    masked.width = 1;
    masked.height = 1;
    masked.depth = 32;
    masked.compression = 3;
    masked.pixels = {1, 2, 3, 4};
    // The headers end at 14 + 40 = 54, and the red, green and blue masks follow at 54, 58 and 62.
    // Only the outer two are overwritten, so the masks still cover separate bytes and it is their
    // order that is refused.
    Bytes oddMasks = MakeBmp(masked);
    PutLe32(oddMasks, 54, 0x000000FFu);  // red and blue swapped
    PutLe32(oddMasks, 62, 0x00FF0000u);

    // The message is only a part of what the reader says, enough to tell that the file was refused
    // for the fault put into it and not for some other one.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;  // part of the expected message
    };
    // Both patching helpers start from a fresh copy of the good file, so a case has just the fault
    // it names. The offsets used below are the BMP header's own: 10 pixel offset, 14 header size,
    // 18 width, 22 height, 26 planes, 28 depth, 30 compression, 46 colour count.
    auto patched32 = [&](std::size_t at, std::uint32_t v) { Bytes b = good; PutLe32(b, at, v); return b; };
    auto patched16 = [&](std::size_t at, std::uint16_t v) { Bytes b = good; PutLe16(b, at, v); return b; };
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    // The size cases straddle two limits. 65535 x 65535 passes the limit on the sides, but at
    // three bytes a pixel needs 12,884,508,675 bytes and fails the one of 2^31. 60000 x 3 passes
    // both and fails as truncated, since 36 bytes of pixels are there. The height 0x80000000 has
    // no positive counterpart in 32 bits, so a reader must not simply negate it.
    const Case cases[] = {
        {"cut in the file header", cut(10), "truncated"},
        {"cut in the info header", cut(40), "truncated"},
        {"cut in the pixels", cut(good.size() - 1), "truncated"},
        {"zero width", patched32(18, 0), "bad width 0"},
        {"negative width", patched32(18, 0xFFFFFFFCu), "bad width -4"},
        {"zero height", patched32(22, 0), "bad height 0"},
        {"huge width", patched32(18, 100000), "65535"},
        {"most negative height", patched32(22, 0x80000000u), "65535"},
        {"sides fine, pixels past 2^31", [&] { Bytes b = patched32(18, 65535); PutLe32(b, 22, 65535); return b; }(),
         "2^31"},
        {"claims more pixels than the file has", patched32(18, 60000), "truncated"},
        {"offset past the end", patched32(10, 1000000), "past the end"},
        {"offset inside the headers", patched32(10, 20), "inside the headers"},
        {"unknown depth", patched16(28, 16), "bit depth 16"},
        {"zero depth", patched16(28, 0), "bit depth 0"},
        {"RLE8", patched32(30, 1), "RLE8"},
        {"unknown compression", patched32(30, 77), "compression 77"},
        {"bit fields with 24 bits", patched32(30, 3), "BI_BITFIELDS"},
        {"odd masks", oddMasks, "masks"},
        {"OS/2 header", patched32(14, 12), "OS/2"},
        {"unknown header size", patched32(14, 1000), "header size 1000"},
        {"two planes", patched16(26, 2), "plane"},
        {"colour table too big", [&] { Bytes b = MakeBmp(indexed); PutLe32(b, 46, 300); return b; }(), "300"},
        {"index past the colour table", MakeBmp(indexed), "outside"},
        {"index past a short grey table", MakeBmp(shortGrey), "pixel colour index 200 is outside the 16-entry colour table"},
    };
    for (const Case& c : cases) {
        const std::string message = Refusal(c.file);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

TEST_F(ImageFileTest, PgmHeadersWithCommentsAndSmallMaxval) {
    // Comments may stand after any header field here, even straight after a digit as in 3#tight.
    // After the maxval 15 comes one line feed and then the samples, of which the first is a NUL.
    const std::string path =
        Store("c.pgm", Text("P5 # made by hand\n# another\n3#tight\n 1 # after the height\n15\n\x00\x0F\x05"s));
    Image img;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(path, &img, &error)) << error;
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 1);
    // Levels are stretched to 0..255: 15 of 15 gives 255, and 5 of 15 gives 5 * 255 / 15 = 85.
    EXPECT_EQ(img.pixels, (Bytes{0, 255, 85}));
}

// Past maxval 255 two bytes a sample, the high byte first, scaled as the
// one-byte levels are: round(v * 255 / maxval), halves up.
TEST_F(ImageFileTest, SixteenBitPgmsAreScaledAsOneByteLevelsAre) {
    // For maxval 65535, 0x8000 is 32768 * 255 / 65535 = 127.502 and rounds to 128, while 0x7F80 is
    // 127.004 and stays 127. For maxval 256, the first that needs two bytes a sample, 0x0080 is
    // 128 * 255 / 256 = 127.5 and goes up to 128.
    const struct {
        const char* what;
        std::string file;
        Bytes expected;
    } cases[] = {
        {"maxval 65535", "P5\n5 1\n65535\n\x00\x00\xFF\xFF\x80\x00\x01\x01\x7F\x80"s, {0, 255, 128, 1, 127}},
        // 500 * 255 / 1000 = 127.5: up, as 1 * 255 / 2 is for maxval 2.
        {"maxval 1000", "P5\n3 1\n1000\n\x01\xF4\x03\xE8\x00\x02"s, {128, 255, 1}},
        {"maxval 256, comments", "P5 #x\n2 #y\n1\n256\n\x01\x00\x00\x80"s, {255, 128}},
        {"maxval 2, one byte", "P5\n3 1\n2\n\x00\x01\x02"s, {0, 128, 255}},
    };
    for (const auto& c : cases) {
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("w.pgm", Text(c.file)), &img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.channels, 1) << c.what;
        EXPECT_EQ(img.format, tarnhost::SourceFormat::Pgm) << c.what;
        EXPECT_EQ(img.pixels, c.expected) << c.what;
    }
    // Every 8-bit level written as 16 bits (v * 257) reads back as itself,
    // into one channel and into four.
    std::string file = "P5\n256 1\n65535\n";
    Bytes levels(256);
    for (int v = 0; v < 256; ++v) {
        levels[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
        // The same byte twice is v * 256 + v, so it makes no difference here which byte comes
        // first. As 65535 is 255 * 257, the scaling gives exactly v with nothing to round.
        file += static_cast<char>(v), file += static_cast<char>(v);
    }
    const std::string path = Store("all.pgm", Text(file));
    Image grey, bgra;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(path, &grey, &error)) << error;
    EXPECT_EQ(grey.pixels, levels);
    // Asks the sink for four channels whatever the file holds, so the levels are widened while the
    // rows are filled: level 7 must come out as 7, 7, 7, 255. ReadImage above gave the one channel
    // of the file.
    tarnhost::ImageSink wide(&bgra, true);
    ASSERT_TRUE(tarnhost::ReadPicture(path, wide, &error)) << error;
    // Asserted and not just expected, since the loop below takes iterators up to 4 * 256 bytes
    // into the pixels.
    ASSERT_EQ(bgra.pixels.size(), 4u * 256);
    for (std::size_t v = 0; v < 256; ++v)
        EXPECT_EQ(Bytes(bgra.pixels.begin() + 4 * v, bgra.pixels.begin() + 4 * v + 4), Bytes({levels[v], levels[v], levels[v], 255}));
}

// A file renamed over the name while it is read changes nothing of what
// is read: the head and every band of rows (a picture this large is read
// in bands at once) come through the handle first opened.  The sink's
// Begin, called after the headers are read and before the pixels, puts
// another file of the same shape in its place.
TEST_F(ImageFileTest, AFileReplacedWhileItIsReadIsReadWhole) {
    // Carries out the swap from inside the read. ReadPicture calls Begin once the size is known,
    // so a rename there falls between the reading of the headers and that of the pixels without
    // any timing or second thread.
    class ReplacingSink : public tarnhost::ImageSink {
    public:
        ReplacingSink(Image* out, std::string other, std::string path)
            : ImageSink(out), other_(std::move(other)), path_(std::move(path)) {}
        bool Begin(const tarnhost::FoundPicture& found, tarnhost::RowsToFill* rows, std::string* why) override {
            // The overload with an error code does not throw, so a system that refuses the rename
            // is noted in replaced and the read goes on.
            std::error_code ec;
            fs::rename(other_, path_, ec);
            replaced = !ec;
            // The base class must still get the call, with the same arguments: it prepares the
            // image and tells the reader where the rows go.
            return ImageSink::Begin(found, rows, why);
        }
        // Read by the test after ReadPicture has returned, to know which of the two files should
        // now be under the name.
        bool replaced = false;

    private:
        std::string other_, path_;
    };
    // Each over 32 MiB of pixels: two bands or more wherever two cores are.
    const auto pgm = [](std::uint8_t level) {
        const std::string head = "P5\n6000 6000\n255\n";
        Bytes b(head.begin(), head.end());
        // Fills the 6000 x 6000 = 36,000,000 samples with one level, against 33,554,432 bytes in
        // 32 MiB; the BMP reaches the same size with 3000 x 3000 pixels of four bytes. A single
        // level makes any byte from the other file stand out.
        b.resize(b.size() + std::size_t{6000} * 6000, level);
        return b;
    };
    const auto bmp = [](std::uint8_t level) {
        BmpLayout l;
        l.width = 3000;
        l.height = 3000;
        l.depth = 32;
        l.pixels.assign(std::size_t{3000} * 3000 * 4, level);
        return MakeBmp(l);
    };
    const struct {
        const char* name;
        Bytes first, second;
    } cases[] = {{"big.pgm", pgm(0x11), pgm(0x22)}, {"big.bmp", bmp(0x11), bmp(0x22)}};
    for (const auto& c : cases) {
        const std::string path = Store(c.name, c.first);
        // Stored in the same folder as the first file, so the rename stays within one file system
        // and can replace the name in one step.
        const std::string other = Store("other", c.second);
        Image img;
        ReplacingSink sink(&img, other, path);
        std::string error;
        ASSERT_TRUE(tarnhost::ReadPicture(path, sink, &error)) << c.name << ": " << error;
#if defined(_WIN32)
        // Windows may keep a file that is open from being replaced (wine
        // does); what is read must be the first file's all the same.
        EXPECT_TRUE(Load(path) == (sink.replaced ? c.second : c.first)) << c.name;
#else
        EXPECT_TRUE(sink.replaced) << c.name;
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would try to print two vectors of 36
        // million bytes if they differed.
        EXPECT_TRUE(Load(path) == c.second) << c.name << ": the other file is not in its place";
#endif
        // The first file's pixels are all 0x11 and the second's all 0x22, so the count falls short
        // of the size as soon as one byte came from the second file, whichever band read it.
        EXPECT_EQ(std::count(img.pixels.begin(), img.pixels.end(), std::uint8_t{0x11}),
                  static_cast<std::ptrdiff_t>(img.pixels.size()))
            << c.name << ": bytes of the file put in its place were read";
    }
}

TEST_F(ImageFileTest, BadPgmsAndOtherFilesAreRefused) {
    // Samples are counted in bytes of the file: 2 x 2 at maxval 255 needs 4 and gets 3, and 2 x 1
    // at maxval 65535 also needs 4 and gets 3. The bytes 0x03 0xE9 make 3 * 256 + 233 = 1001, one
    // more than the maxval 1000. The twenty-digit width does not fit in 64 bits, so it has to be
    // caught while its digits are read.
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"empty", {}, "empty"},
        {"other format", Text("GIF89a"s), "unknown format"},
        {"text PGM", Text("P2\n1 1\n255\n0\n"s), "unknown format"},
        {"header cut", Text("P5\n2 "s), "truncated"},
        {"pixels cut", Text("P5\n2 2\n255\n\x01\x02\x03"s), "truncated"},
        {"zero width", Text("P5\n0 2\n255\n"s), "bad width 0"},
        {"huge width", Text("P5\n70000 1\n255\n"s), "65535"},
        {"absurd number", Text("P5\n99999999999999999999 1\n255\n"s), "large"},
        {"letters", Text("P5\n2 x\n255\n"s), "height"},
        {"maxval 0", Text("P5\n1 1\n0\n\x00"s), "maxval 0"},
        {"maxval past 16 bits", Text("P5\n1 1\n65536\n\x00\x00"s), "bad maxval 65536"},
        {"16-bit pixels cut", Text("P5\n2 1\n65535\n\x00\x01\x02"s), "truncated"},
        {"16-bit sample above maxval", Text("P5\n1 1\n1000\n\x03\xE9"s), "sample 1001 is above the maxval 1000"},
        {"sample above maxval", Text("P5\n1 1\n7\n\x08"s), "above the maxval"},
        {"no space after magic", Text("P51 1\n255\n\x00"s), "white space"},
    };
    for (const auto& c : cases) {
        const std::string message = Refusal(c.file);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

TEST_F(ImageFileTest, MissingFileAndDirectoryAreRefused) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{Path("missing.bmp"), "cannot open: "}, {dir_.string(), "not a regular file"}};
    for (const auto& c : cases) {
        Image img;
        std::string error;
        EXPECT_FALSE(tarnhost::ReadImage(c.path, &img, &error));
        // Position 0 makes this a test of the beginning, so the reason must come first, with no
        // path before it, as in Refusal.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
}


// --- PNG -------------------------------------------------------------------

// Recomputes the CRC of the chunk at `at` after a deliberate change.
void FixCrc(Bytes& png, std::size_t at) {
    // A chunk is a four-byte big-endian length, a four-byte type, the data and a CRC over type and
    // data. For the header chunk at 8, whose length is 13, the CRC covers 17 bytes from offset 12
    // and is stored at 29. The length field must be intact, as it is what finds the CRC: patch the
    // type or the data, not the length.
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    PutBe32(png, at + 8 + length, Crc32(&png[at + 4], length + 4));
}

// Describes a small PNG in one expression, for the tables below. The height keeps its default and
// the callers pass the bytes of a single row; a taller picture has to set the height itself, with
// rows to match.
PngLayout Png(std::uint32_t width, std::uint8_t depth, std::uint8_t colourType, Bytes rows,
              std::vector<std::pair<std::string, Bytes>> chunks = {}) {
    PngLayout l;
    l.width = width;
    l.depth = depth;
    l.colourType = colourType;
    l.rows = std::move(rows);
    l.chunks = std::move(chunks);
    return l;
}

// The signature takes 8 bytes and the header chunk 4 + 4 + 13 + 4 = 25. If a layout adds chunks,
// the first of them begins here instead, and some tests below use the constant for that chunk.
constexpr std::size_t kIdatAt = 33;  // after the signature and IHDR, when no chunks are added

// A zlib stream of `copies` x 258 zero bytes in a few bits each: one literal
// zero, then copies of the last 258 bytes, in a block of the fixed codes.
Bytes InflatesHugely(std::size_t copies) {
    // The two-byte zlib header: deflate with a 32 KiB window. Read as one big-endian number it is
    // 30721 = 31 * 991, and zlib demands a multiple of 31.
    Bytes out = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    // Collects bits from the low end of a byte, as deflate packs them, and puts out the byte when
    // eight are in. What is left over at the end stays in bits and count and needs the flush
    // below.
    auto put = [&](std::uint32_t v, int n) {  // n bits, least significant first
        for (int i = 0; i < n; ++i) {
            bits |= ((v >> i) & 1u) << count;
            if (++count == 8) out.push_back(static_cast<std::uint8_t>(bits)), bits = 0, count = 0;
        }
    };
    auto code = [&](std::uint32_t v, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) put(v >> i, 1);
    };
    put(1, 1);            // the last block
    put(1, 2);            // fixed codes
    // In the fixed codes the literals 0 to 143 are eight bits long and begin at 0x30, so literal 0
    // is 0x30 itself. One byte must be put out first, as a copy needs something to copy from.
    code(0x30, 8);        // literal 0
    for (std::size_t i = 0; i < copies; ++i) {
        // Length 258 is symbol 285. Symbols from 280 on have eight-bit codes starting at 0xC0, so
        // it is 0xC0 + 5, with no extra bits. With the five bits of the distance a copy takes 13
        // bits, so 32768 copies take 53,248 bytes and inflate to 8,454,144.
        code(0xC5, 8);    // length 258
        code(0, 5);       // distance 1
    }
    code(0, 7);           // end of block
    // Deflate ends anywhere within a byte, but the checksum starts on a whole one, so the last
    // partial byte goes out with zeros in its unused bits.
    if (count) out.push_back(static_cast<std::uint8_t>(bits));
    // Adler-32 needs no pass over the data here. Its low half starts at 1 and zeros add nothing to
    // it; its high half adds that 1 for each byte, so it is the byte count modulo 65521. For 32768
    // copies the total is 8454145, which leaves 1936 in the high half.
    const std::uint64_t total = copies * 258 + 1;
    out.resize(out.size() + 4);
    PutBe32(out, out.size() - 4, static_cast<std::uint32_t>(total % 65521) << 16 | 1);
    return out;
}

TEST_F(ImageFileTest, PngRoundTripIsByteExact) {
    const struct {
        int channels;
        std::uint8_t colourType;  // what the file must say
    } cases[] = {{1, 0}, {3, 2}, {4, 6}};
    for (const auto& c : cases) {
        // Every byte value, alpha included, in a picture whose rows are not
        // a multiple of four bytes.
        Image img{7, 13, c.channels, Counting(std::size_t{7} * 13 * static_cast<std::size_t>(c.channels))};
        const std::string path = Path("r.png");
        std::string error;
        ASSERT_TRUE(tarntest::WritePng(path, img, &error)) << error;
        const Bytes file = Load(path);
        ASSERT_GT(file.size(), 33u);
        // Offset 25 follows the 8-byte signature, the chunk's length and type, the width, the
        // height and the depth: 8 + 8 + 4 + 4 + 1. The pixels alone would not show it if a grey
        // picture had been written as colours.
        EXPECT_EQ(file[25], c.colourType) << c.channels << " channels";
        Image back;
        ASSERT_TRUE(tarnhost::ReadImage(path, &back, &error)) << error;
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.height, 13);
        EXPECT_EQ(back.channels, c.channels);
        EXPECT_EQ(back.pixels, img.pixels) << c.channels << " channels";
    }
}

TEST_F(ImageFileTest, PngColourTypesGiveGreyBgrOrBgra) {
    const Bytes palette = {10, 20, 30, 40, 50, 60};  // two RGB entries
    // 0xA0 is 10100000 in bits, and a one-bit level is stretched to 0 or 255. For grey, tRNS holds
    // one 16-bit level, so {0, 200} makes level 200 transparent. For a palette it holds one alpha
    // per entry from the first on: {128} covers entry 0, and entry 1, past its end, stays at 255.
    // RGB comes out reversed, as BGR.
    const struct {
        const char* what;
        PngLayout png;
        int channels;
        Bytes expected;
    } cases[] = {
        {"grey", Png(2, 8, 0, {10, 200}), 1, {10, 200}},
        {"grey, 1 bit", Png(8, 1, 0, {0xA0}), 1, {255, 0, 255, 0, 0, 0, 0, 0}},
        {"grey with alpha", Png(2, 8, 4, {10, 20, 30, 40}), 4, {10, 10, 10, 20, 30, 30, 30, 40}},
        {"grey with a transparent level", Png(2, 8, 0, {10, 200}, {{"tRNS", {0, 200}}}), 4,
         {10, 10, 10, 255, 200, 200, 200, 0}},
        {"RGB", Png(1, 8, 2, {1, 2, 3}), 3, {3, 2, 1}},
        {"RGB, 16 bits: the high bytes", Png(1, 16, 2, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), 3, {0x9A, 0x56, 0x12}},
        {"RGBA", Png(1, 8, 6, {1, 2, 3, 4}), 4, {3, 2, 1, 4}},
        {"palette", Png(2, 8, 3, {1, 0}, {{"PLTE", palette}}), 3, {60, 50, 40, 30, 20, 10}},
        {"palette with alpha", Png(2, 8, 3, {1, 0}, {{"PLTE", palette}, {"tRNS", {128}}}), 4,
         {60, 50, 40, 255, 30, 20, 10, 128}},
    };
    for (const auto& c : cases) {
        Image img;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("t.png", MakePng(c.png)), &img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.width, static_cast<std::int32_t>(c.png.width)) << c.what;
        EXPECT_EQ(img.channels, c.channels) << c.what;
        EXPECT_EQ(img.pixels, c.expected) << c.what;
    }
}

TEST_F(ImageFileTest, InterlacedPngsReadAsTheirPlainTwins) {
    const struct {
        const char* what;
        std::uint32_t width, height;
        std::uint8_t depth, colourType;
    } cases[] = {
        {"RGBA, every pass partly filled", 13, 11, 8, 6},
        {"grey, 16 bits", 9, 9, 16, 0},
        // A byte or less a row: the passes' own filter and partial bytes make
        // the inflated data up to twice the plain rows.
        {"grey, 2 bits, tall and narrow", 3, 20000, 2, 0},
        {"grey, 1 bit, one column", 1, 30000, 1, 0},
    };
    for (const auto& c : cases) {
        // Samples in a pixel, indexed by PNG colour type: 1 for grey and for a palette, 3 for RGB,
        // 2 for grey with alpha, 4 for RGBA. Types 1 and 5 do not exist and hold 0.
        static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
        PngLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.depth = c.depth;
        layout.colourType = c.colourType;
        // Rows are whole bytes, so the bits are rounded up before the height multiplies them: 3
        // pixels of 2 bits are 6 bits, hence 1 byte a row and 20000 in all. Rounding after the
        // multiplication would give too few bytes.
        layout.rows = Counting((c.width * static_cast<std::size_t>(samples[c.colourType]) * c.depth + 7) / 8 * c.height);
        Image plain, interlaced;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(Store("p.png", MakePng(layout)), &plain, &error)) << c.what << ": " << error;
        // The one thing that changes between the two files. The rows stay in plain order in the
        // layout, so any difference in the pixels read comes from the interlacing.
        layout.interlaced = true;
        ASSERT_TRUE(tarnhost::ReadImage(Store("i.png", MakePng(layout)), &interlaced, &error))
            << c.what << ": " << error;
        EXPECT_EQ(interlaced.pixels, plain.pixels) << c.what;
    }
}

// Legal files that writers seldom make: every row filter, the compressed
// stream cut into many chunks or led by an empty one, small palette indices.
TEST_F(ImageFileTest, UncommonButLegalPngsDecode) {
    PngLayout plain;
    plain.width = 5;
    plain.height = 10;  // every filter type twice
    plain.colourType = 6;
    plain.rows = Counting(5 * 10 * 4);
    for (auto& v : plain.rows) v = static_cast<std::uint8_t>(v * 37 + 11);
    Image expected;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(Store("plain.png", MakePng(plain)), &expected, &error)) << error;

    // Each copy changes how the picture is stored and not what it shows, so the pixels read from
    // the plain file serve as the expected ones for all of them.
    PngLayout filtered = plain, split = plain, leadingEmpty = plain, sixteen = plain;
    filtered.filtered = true;
    split.idatBytes = 7;
    leadingEmpty.emptyIdatFirst = true;
    sixteen.depth = 16;
    sixteen.filtered = true;  // the filters step back a whole 8-byte pixel
    sixteen.rows.clear();
    // Each sample gets its 8-bit value as the high byte and the inverse as the low one. The reader
    // keeps the high byte: taking the low one gives other pixels, and so would rounding, since
    // 0x30CF is nearer to level 0x31 when divided by 257.
    for (std::uint8_t v : plain.rows) sixteen.rows.insert(sixteen.rows.end(), {v, static_cast<std::uint8_t>(~v)});
    const struct {
        const char* what;
        PngLayout png;
    } cases[] = {
        {"rows filtered by every type", filtered},
        {"the stream in 7-byte chunks", split},
        {"an empty IDAT first", leadingEmpty},
        {"16 bits, filtered", sixteen},
    };
    for (const auto& c : cases) {
        Image img;
        ASSERT_TRUE(tarnhost::ReadImage(Store("u.png", MakePng(c.png)), &img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.pixels, expected.pixels) << c.what;
    }
    // A 2-bit palette of three entries, every index used.
    Image img;
    const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Two-bit indices are packed from the high end of the byte: 0x18 is 00 01 10 00. Entry 0 is
    // red 1, green 2, blue 3 and comes out as 3, 2, 1.
    ASSERT_TRUE(tarnhost::ReadImage(Store("p.png", MakePng(Png(4, 2, 3, {0x18}, {{"PLTE", palette}}))), &img, &error))
        << error;
    EXPECT_EQ(img.pixels, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 3, 2, 1})) << "indices 0, 1, 2, 0";
}

#if defined(TARN_HAVE_LIBPNG)
// Every colour type and bit depth, plain with every row filter or
// interlaced, with and without a transparent colour, of sizes that leave
// partial bytes and empty interlaced passes: what the reader gives is what
// libpng gives.
TEST_F(ImageFileTest, PngsReadAsLibpngReadsThem) {
    static const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    const struct {
        std::uint8_t colourType;
        std::vector<std::uint8_t> depths;
    } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // A fixed seed, so the same pictures are made on every run and a failure can be repeated from
    // the type, depth, size and variant in its message.
    std::mt19937 random(7);
    int compared = 0;
    for (const auto& t : types) {
        for (std::uint8_t depth : t.depths) {
            // The variant's low bit chooses interlacing, and its second bit a tRNS chunk where the
            // colour type allows one. Types 4 and 6 have alpha of their own, so their variants 2
            // and 3 repeat 0 and 1 with other sizes and bytes.
            for (int variant = 0; variant < 4; ++variant) {
                PngLayout l;
                l.width = 1 + random() % 13;
                l.height = 1 + random() % 11;
                l.depth = depth;
                l.colourType = t.colourType;
                l.interlaced = variant & 1;
                l.filtered = !l.interlaced;
                const std::size_t bits = static_cast<std::size_t>(samples[t.colourType]) * depth;
                l.rows.resize((l.width * bits + 7) / 8 * l.height);
                for (auto& v : l.rows) v = static_cast<std::uint8_t>(random());
                if (t.colourType == 3) {
                    // As many entries as the depth can index, so that random row bytes cannot
                    // point past the palette; a depth of 1 has two entries, which is why the
                    // alphas below are cut to the number of entries.
                    const std::size_t entries = std::size_t{1} << depth;
                    Bytes palette(3 * entries);
                    for (auto& v : palette) v = static_cast<std::uint8_t>(random());
                    l.chunks.push_back({"PLTE", palette});
                    const Bytes alphas = {0, 128, 255};
                    if (variant & 2)
                        l.chunks.push_back({"tRNS", Bytes(alphas.begin(), alphas.begin() + std::min<std::ptrdiff_t>(
                                                                              3, static_cast<std::ptrdiff_t>(entries)))});
                } else if ((variant & 2) && (t.colourType == 0 || t.colourType == 2)) {
                    // A transparent colour that the first pixel has.
                    Bytes trns(t.colourType == 0 ? 2 : 6, 0);
                    // tRNS gives each sample 16 bits, high byte first. At depth 16 the first
                    // pixel's bytes fit as they are; at depth 8 they go into the low bytes. Below
                    // that the first pixel is in the top bits: at depth 2 a first byte of 0xB4,
                    // 10110100, shifted right by 6 gives level 2.
                    if (depth == 16) std::copy(l.rows.begin(), l.rows.begin() + static_cast<std::ptrdiff_t>(trns.size()),
                                               trns.begin());
                    else if (depth == 8) for (std::size_t i = 0; i < trns.size() / 2; ++i) trns[2 * i + 1] = l.rows[i];
                    else trns[1] = static_cast<std::uint8_t>(l.rows[0] >> (8 - depth));
                    l.chunks.push_back({"tRNS", trns});
                }
                const Bytes file = MakePng(l);
                Image ours, theirs;
                std::string error;
                const std::string what = "type " + std::to_string(t.colourType) + ", " + std::to_string(depth) +
                                         " bits, " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                                         ", variant " + std::to_string(variant);
                // Asserted first: a file that libpng itself cannot decode would give no pixels to
                // compare with, and means that the picture was made wrongly.
                ASSERT_TRUE(tarntest::LibpngDecode(file, &theirs)) << what;
                ASSERT_TRUE(tarnhost::ReadImage(Store("d.png", file), &ours, &error)) << what << ": " << error;
                EXPECT_EQ(ours.channels, theirs.channels) << what;
                EXPECT_EQ(ours.pixels, theirs.pixels) << what;
                ++compared;
            }
        }
    }
    // The types have 5, 2, 4, 2 and 2 depths, 15 pairs in all, with four variants each. The count
    // shows that no loop was cut short or skipped.
    EXPECT_EQ(compared, 60);
}
#endif

TEST_F(ImageFileTest, BadPngsAreRefused) {
    PngLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.rows = Counting(4 * 3 * 3);
    const Bytes good = MakePng(layout);
    Image check;
    std::string error;
    // Shows that the unpatched file reads well, so that a refusal below comes from the change made
    // to it.
    ASSERT_TRUE(tarnhost::ReadImage(Store("good.png", good), &check, &error)) << error;

    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    // A changed byte, with its chunk's CRC fixed or left wrong.
    auto patched = [&](std::size_t at, std::uint8_t v, std::size_t chunk, bool fix) {
        // With the CRC fixed, the reader gets past that check and has to notice the changed value
        // itself; with it left wrong, the CRC check is what must refuse the file.
        Bytes b = good;
        b[at] = v;
        if (fix) FixCrc(b, chunk);
        return b;
    };
    auto sized = [](std::uint32_t w, std::uint32_t h, std::uint8_t colourType) {
        PngLayout l;
        l.width = w;
        l.height = h;
        l.colourType = colourType;
        l.rows = Bytes(64, 0);  // far too little, but the size is refused first
        return MakePng(l);
    };
    PngLayout shortRows = layout;
    // 24 bytes are two rows of 4 x 3 = 12, while the header still promises three. The stream
    // itself is whole, so the reader has to notice the lack by counting scan lines.
    shortRows.rows.resize(4 * 3 * 2);  // two rows of three
    PngLayout oddChunk = layout;
    oddChunk.chunks = {{"ab1d", {1}}};
    PngLayout unknownCritical = layout;
    // The case of a chunk type's first letter tells whether a reader may skip it: a capital marks
    // it critical, so an unknown ABCD must refuse the file.
    unknownCritical.chunks = {{"ABCD", {1}}};
    PngLayout badFilter = layout;
    Bytes lines = ScanLines(layout, 24);
    // A scan line is its filter byte and 12 bytes of pixels, 13 in all, so index 13 begins the
    // second one. The stream is compressed after this change, so zlib's own checks pass and the
    // filter type is the only fault.
    lines[13] = 5;  // the second scan line's filter byte
    badFilter.zlib = Deflated(lines);
    Bytes sixteenEntries(16 * 3, 9);
    const PngLayout pastPalette = Png(2, 8, 3, {3, 200}, {{"PLTE", sixteenEntries}});
    // Keeps the signature and the header chunk, then closes the file at once: well formed chunk by
    // chunk, but without any pixel data.
    Bytes noIdat(good.begin(), good.begin() + kIdatAt);
    AppendChunk(noIdat, "IEND", {});

    // Offsets from the end: IEND takes 12 bytes and the CRC of IDAT 4, so size - 17 is the last
    // byte of the Adler-32. From kIdatAt, 8 is the first zlib byte and 10 the first of deflate.
    // Changing 0x78 to 0x79 adds 256 to the zlib header, which is no multiple of 31; 0x07 asks for
    // block type 3, which does not exist. The 40000 x 40000 grey picture needs 40000 * 40001 bytes
    // of scan lines, filter bytes included.
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"cut in the header chunk", cut(20), "truncated"},
        {"cut in the pixel data", cut(good.size() - 20), "truncated: chunk IDAT"},
        {"no IEND", cut(good.size() - 12), "before its IEND"},
        {"damaged header", patched(17, 0xFF, 8, false), "CRC"},
        {"damaged pixel data", patched(kIdatAt + 20, 0xFF, kIdatAt, false), "chunk IDAT at offset 33 fails its CRC"},
        {"first chunk not IHDR", patched(15, 'X', 8, true), "IHDR"},
        {"chunk type not letters", MakePng(oddChunk), "four letters"},
        {"zero width", patched(19, 0, 8, true), "bad width 0"},
        {"100000 x 100000", sized(100000, 100000, 6), "100000 x 100000 pixels is too large (at most 65535"},
        {"more than 2^31 bytes", sized(60000, 60000, 6), "2^31"},
        {"a size its compressed data cannot fill", sized(40000, 40000, 0),
         "the 76 bytes left for compressed pixel data cannot hold the 1600040000 bytes of scan lines a 40000 x 40000"},
        {"bad colour type", patched(25, 5, 8, true), "cannot decode the PNG: unknown colour type 5"},
        {"bad bit depth", patched(24, 3, 8, true), "cannot decode the PNG: bit depth 3 is not allowed with colour type 2"},
        {"bad compressed data", patched(kIdatAt + 8, 0x79, kIdatAt, true),
         "cannot decode the PNG: the compressed pixel data is broken (zlib: incorrect header check)"},
        {"broken deflate block", patched(kIdatAt + 10, 0x07, kIdatAt, true),
         "cannot decode the PNG: the compressed pixel data is broken (zlib: invalid block type)"},
        {"wrong Adler-32", patched(good.size() - 17, static_cast<std::uint8_t>(~good[good.size() - 17]), kIdatAt, true),
         "cannot decode the PNG: the compressed pixel data fails its Adler-32 check"},
        {"rows missing", MakePng(shortRows), "cannot decode the PNG: the compressed pixel data ends after 2 of 3 scan lines"},
        {"a row filter past the five", MakePng(badFilter), "scan line 1 has the unknown filter type 5"},
        {"a palette index past the palette", MakePng(pastPalette),
         "cannot decode the PNG: pixel colour index 200 is outside the 16-entry palette"},
        {"a palette picture without a palette", MakePng(Png(1, 8, 3, {0})), "without a PLTE chunk"},
        {"more transparency entries than palette entries",
         MakePng(Png(2, 8, 3, {0, 1}, {{"PLTE", Bytes(6, 1)}, {"tRNS", {1, 2, 3}}})),
         "a bad transparency chunk (tRNS of 3 bytes for colour type 3)"},
        {"damaged palette", [&] {
             Bytes b = MakePng(Png(2, 8, 3, {1, 0}, {{"PLTE", Bytes(6, 1)}}));
             b[kIdatAt + 8 + 6] ^= 1;  // PLTE's CRC
             return b;
         }(), "damaged: chunk PLTE at offset 33 fails its CRC check"},
        {"no IDAT", noIdat, "cannot decode the PNG"},
        {"unknown critical chunk", MakePng(unknownCritical), "ABCD"},
    };
    for (const auto& c : cases) {
        const std::string message = Refusal(c.file);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// What libpng reads past with a warning is read, with the warning handed
// back: an ancillary chunk that fails its CRC is ignored (a critical one
// still refuses the file, above), and compressed data past the picture's
// scan lines or after the end of the stream is not used.
TEST_F(ImageFileTest, WhatLibpngReadsPastIsReadWithAWarning) {
    PngLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.rows = Counting(4 * 3 * 3);
    Image good;
    std::string error;
    ASSERT_TRUE(tarnhost::ReadImage(Store("good.png", MakePng(layout)), &good, &error)) << error;

    const auto crcBroken = [](Bytes file, std::size_t chunk) {
        // The low two bytes of the length are enough for the small chunks used here. The change
        // hits the last byte of the CRC and leaves type, length and data as they were, so the
        // reader can still step to the next chunk.
        const std::size_t length = std::size_t{file[chunk + 2]} << 8 | file[chunk + 3];
        file[chunk + 8 + length + 3] ^= 0x5A;
        return file;
    };
    PngLayout text = layout;
    text.chunks = {{"tEXt", Text("Title\0x"s)}};
    // The same picture reads with four channels when its tRNS is whole. Here the chunk is damaged
    // and ignored, so one channel is expected and level 200 stays opaque.
    const PngLayout transparent = Png(2, 8, 0, {10, 200}, {{"tRNS", {0, 200}}});
    PngLayout trailing = layout;
    trailing.zlib = Deflated(ScanLines(layout, 24));
    // One byte after the Adler-32 but within the IDAT chunk, whose CRC is made over it, so the
    // chunk itself is in order and the excess lies in the zlib data.
    trailing.zlib.push_back(0);
    Bytes afterEnd = MakePng(layout);  // a second IDAT after the stream's end
    // Takes off the 12 bytes of IEND, so that the second IDAT follows the first directly and a new
    // IEND closes the file.
    afterEnd.resize(afterEnd.size() - 12);
    AppendChunk(afterEnd, "IDAT", {1, 2, 3});
    AppendChunk(afterEnd, "IEND", {});
    PngLayout bomb;  // 16 x 16 grey, 272 bytes of rows; the stream gives 8 MiB
    bomb.width = 16;
    bomb.height = 16;
    bomb.colourType = 0;
    bomb.zlib = InflatesHugely(32 * 1024);
    PngLayout extraLine = layout;  // a fourth scan line
    extraLine.zlib = Deflated([&] {
        Bytes lines = ScanLines(layout, 24);
        // One filter byte and 12 bytes of pixels, a whole line of zeros. It is compressed with the
        // others, so the stream and its checksum are valid and simply hold four lines for a
        // picture of three.
        lines.insert(lines.end(), 13, 0);
        return lines;
    }());

    const struct {
        const char* what;
        Bytes file;
        int channels;
        Bytes expected;
        const char* warning;
    } cases[] = {
        {"tEXt failing its CRC", crcBroken(MakePng(text), kIdatAt), 3, good.pixels,
         "chunk tEXt at offset 33 fails its CRC check; the chunk is ignored"},
        {"tRNS failing its CRC: no transparency", crcBroken(MakePng(transparent), kIdatAt), 1, {10, 200},
         "chunk tRNS at offset 33 fails its CRC check; the chunk is ignored"},
        {"a byte after the compressed stream", MakePng(trailing), 3, good.pixels,
         "extra compressed data after the end of the compressed pixel data; it is ignored"},
        {"an IDAT after the compressed stream", afterEnd, 3, good.pixels,
         "extra compressed data after the end of the compressed pixel data; it is ignored"},
        {"a scan line more than the picture has", MakePng(extraLine), 3, good.pixels,
         "extra compressed data past the picture's last scan line; it is ignored"},
        {"pixel data inflating far beyond the picture", MakePng(bomb), 1, Bytes(256, 0),
         "extra compressed data past the picture's last scan line; it is ignored"},
    };
    for (const auto& c : cases) {
        Image img;
        std::vector<std::string> warnings;
        ASSERT_TRUE(tarnhost::ReadImage(Store("w.png", c.file), &img, &error, &warnings)) << c.what << ": " << error;
        EXPECT_EQ(img.channels, c.channels) << c.what;
        EXPECT_EQ(img.pixels, c.expected) << c.what;
        // Compares the whole list, so a second warning, or the same one given twice, fails as well
        // as a missing one.
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.what;
#if defined(TARN_HAVE_LIBPNG)
        Image theirs;
        ASSERT_TRUE(tarntest::LibpngDecode(c.file, &theirs)) << c.what;
        EXPECT_EQ(img.channels, theirs.channels) << c.what;
        EXPECT_EQ(img.pixels, theirs.pixels) << c.what;
#endif
    }
}

// 65535 pixels on a side is the most, and is read, in every format.
TEST_F(ImageFileTest, PicturesOf65535PixelsOnASideAreRead) {
    for (const bool wide : {true, false}) {
        const std::uint32_t w = wide ? 65535 : 1, h = wide ? 1 : 65535;
        // One byte a pixel, so the same 65535 bytes serve as a single row and as a single column.
        // The column is the harder BMP: each of its one-byte rows is padded to four.
        const Bytes grey = Counting(65535);
        BmpLayout bmp;
        bmp.width = static_cast<std::int32_t>(w);
        bmp.height = static_cast<std::int32_t>(h);
        bmp.depth = 8;
        // Entries equal to their indices, so the indexed BMP reads as one grey channel with the
        // very bytes of the other two formats.
        for (std::uint32_t i = 0; i < 256; ++i) bmp.palette.push_back(i * 0x010101u);
        bmp.pixels = grey;
        std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        pgm.append(grey.begin(), grey.end());
        const struct {
            const char* name;
            Bytes file;
        } cases[] = {{"side.bmp", MakeBmp(bmp)}, {"side.pgm", Text(pgm)}, {"side.png", Bytes()}};
        for (const auto& c : cases) {
            const std::string what = std::string(c.name) + (wide ? " 65535 x 1" : " 1 x 65535");
            Bytes file = c.file;
            // An empty file in the table stands for the PNG, which is built here from the same
            // samples.
            if (file.empty()) {
                PngLayout png;
                png.width = w;
                png.height = h;
                png.colourType = 0;
                png.rows = grey;
                file = MakePng(png);
            }
            Image img;
            std::string error;
            ASSERT_TRUE(tarnhost::ReadImage(Store(c.name, file), &img, &error)) << what << ": " << error;
            EXPECT_EQ(img.width, static_cast<std::int32_t>(w)) << what;
            EXPECT_EQ(img.height, static_cast<std::int32_t>(h)) << what;
            EXPECT_TRUE(img.pixels == grey) << what;
        }
    }
}

TEST_F(ImageFileTest, WriteImageChoosesByExtension) {
    const Image grey{2, 2, 1, {1, 2, 3, 4}};
    // The extension is matched without regard to case, and a name without a dot, such as png, has
    // none and is refused. The BMP comes back with four channels from a grey picture because the
    // writer makes 32-bit files; the PNG and PGM keep the single one.
    const struct {
        const char* name;
        const char* magic;  // the file's first bytes; null: refused
        int channelsBack;
    } cases[] = {
        {"a.png", "\x89PNG", 1},
        {"b.PNG", "\x89PNG", 1},
        {"c.bmp", "BM", 4},
        {"d.Pgm", "P5", 1},
        {"e.txt", nullptr, 0},
        {"png", nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string path = Path(c.name);
        std::string error;
        const bool ok = tarntest::WriteImage(path, grey, &error);
        // Asserted, as the rest of the loop follows c.magic: with a result other than the expected
        // one it would look for an error that was not given or load a file that was not written.
        ASSERT_EQ(ok, c.magic != nullptr) << c.name << ": " << error;
        if (!c.magic) {
            EXPECT_EQ(error.rfind(path, 0), 0u) << error;
            EXPECT_NE(error.find(".png, .bmp or .pgm"), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(path)) << c.name;
            continue;
        }
        const Bytes file = Load(path);
        // Compares as many bytes as the magic has, which shows that the content follows the
        // extension and not just the file's name.
        EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::strlen(c.magic))),
                  c.magic) << c.name;
        Image back;
        ASSERT_TRUE(tarnhost::ReadImage(path, &back, &error)) << error;
        EXPECT_EQ(back.channels, c.channelsBack) << c.name;
    }
    std::string error;
    // A known extension is not enough: PGM has one channel, so a colour picture is refused and not
    // turned to grey. The PNG writer likewise refuses two channels and must leave no file behind.
    EXPECT_FALSE(tarntest::WriteImage(Path("colour.pgm"), Image{1, 1, 3, {1, 2, 3}}, &error));
    EXPECT_NE(error.find("one channel"), std::string::npos) << error;
    EXPECT_FALSE(tarntest::WritePng(Path("two.png"), Image{1, 1, 2, {1, 2}}, &error));
    EXPECT_FALSE(fs::exists(Path("two.png")));
}

}  // namespace
