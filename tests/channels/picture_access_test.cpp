// Locking host pictures: the row geometry the mixer works out from a
// bitmap's header, and the headers it refuses because their rows would not
// lie inside the picture's memory.  Seen through both kinds of method that
// lock a source: ExtractChannels and CombineChannels from pictures.
#include <ostream>
#include <string>

#include "tests/channels_reference.h"

namespace tarntest {
namespace {

struct Header {
    const char* name;
    tarn::Word kind;
    std::int32_t width, height;   // as the description has them
    std::int32_t rowPadding;      // packed: extra bytes after each row
    bool sizeImageZero;           // packed: biSizeImage written as 0
    std::int32_t sizeImageDelta;  // packed: added to biSizeImage
    std::int32_t extraWidth;      // the bitmap's columns beyond the description's (negative: fewer)
    std::int32_t extraHeight;     // and rows
    bool readable;
};

constexpr tarn::Word kSection = tarn::kPictureKindSection, kPacked = tarn::kPictureKindPacked;

const Header kHeaders[] = {
    {"Section",                 kSection, 3, 2, 0, false, 0,   0,  0,  true},
    {"PackedRowsOf16Bytes",     kPacked,  3, 2, 4, false, 0,   0,  0,  true},   // biSizeImage 32: stride 16, padding 4
    {"PackedOddPadding",        kPacked,  5, 3, 3, false, 0,   0,  0,  true},
    {"PackedOneColumn",         kPacked,  1, 7, 0, false, 0,   0,  0,  true},
    {"SizeImageZero",           kPacked,  5, 3, 0, true,  0,   0,  0,  true},   // DWORD-aligned rows, as Windows has them
    {"SizeImageNotWholeRows",   kPacked,  5, 3, 0, false, 1,   0,  0,  false},
    {"SizeImageShortByOne",     kPacked,  5, 3, 0, false, -1,  0,  0,  false},
    {"SizeImageBeyondTheBlock", kPacked,  5, 3, 0, false, 60,  0,  0,  false},  // rows of 40 bytes in a block of 20-byte rows
    {"RowsShorterThanPixels",   kPacked,  5, 3, 0, false, -12, 0,  0,  false},  // rows of 16 bytes for 20 bytes of pixels
    {"HeightZero",              kPacked,  4, 0, 0, false, 0,   0,  0,  false},
    {"WidthZero",               kPacked,  0, 4, 0, false, 0,   0,  0,  false},
    {"HeightZeroSizeImageZero", kPacked,  4, 0, 0, true,  0,   0,  0,  false},
    // Bitmaps larger than the description: read by the description's size
    // and the bitmap's stride (a header 4 wide for a description 3 wide:
    // stride 16).
    {"SectionWiderThanDescribed",  kSection, 3, 2, 0, false, 0, 1,  0,  true},
    {"PackedWiderThanDescribed",   kPacked,  3, 2, 0, false, 0, 1,  0,  true},
    {"PackedTallerThanDescribed",  kPacked,  3, 2, 4, false, 0, 0,  3,  true},
    {"SectionLargerThanDescribed", kSection, 5, 3, 0, false, 0, 2,  2,  true},
    // Smaller ones: their memory does not hold the rows described.
    {"SectionNarrowerThanDescribed", kSection, 3, 2, 0, false, 0, -1, 0,  false},
    {"PackedNarrowerThanDescribed",  kPacked,  3, 2, 0, false, 0, -1, 0,  false},
    {"PackedShorterThanDescribed",   kPacked,  3, 3, 0, false, 0, 0,  -1, false},
};

void PrintTo(const Header& h, std::ostream* os) { *os << h.name; }

class PictureAccessTest : public HostTest, public ::testing::WithParamInterface<Header> {
protected:
    // A source made with this header; the host's own new pictures stay plain.
    Ref MakeSource(const Header& h, Bytes* pixels) {
        const tarnhost::PictureSettings plain = host->pictures;
        host->pictures.kind = h.kind;
        host->pictures.rowPadding = h.rowPadding;
        host->pictures.sizeImageZero = h.sizeImageZero;
        host->pictures.sizeImageDelta = h.sizeImageDelta;
        host->pictures.headerExtraWidth = h.extraWidth;
        host->pictures.headerExtraHeight = h.extraHeight;
        *pixels = RandomBytes(static_cast<std::size_t>(h.width) * h.height * 4, 21);
        // A bitmap smaller than described has no room for the rows described.
        const bool smaller = h.extraWidth < 0 || h.extraHeight < 0;
        Ref source = MakePicture(h.width, h.height, 32, smaller ? Bytes() : *pixels);
        host->pictures = plain;
        return source;
    }
};

INSTANTIATE_TEST_SUITE_P(Headers, PictureAccessTest, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<Header>& param) { return std::string(param.param.name); });

TEST_P(PictureAccessTest, ExtractionReadsEveryRowFromItsOwnStartOrRefuses) {
    const Header& h = GetParam();
    Bytes pixels;
    Ref source = MakeSource(h, &pixels);
    Ref mixer = New("ImageChannelMixer");
    CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(1 | 2 | 4 | 16)});
    if (!h.readable) {
        EXPECT_EQ(ErrorWord(mixer.get()), 2);
        EXPECT_EQ(ObjProperty(mixer.get(), "RedChannel"), nullptr);
        return;
    }
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "RedChannel")), ChannelOf(pixels, 2));
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "GreenChannel")), ChannelOf(pixels, 1));
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "BlueChannel")), ChannelOf(pixels, 0));
    EXPECT_EQ(MadePixels(ObjProperty(mixer.get(), "RedChannelPicture")), GreyPixels(ChannelOf(pixels, 2)));
}

TEST_P(PictureAccessTest, CombinationReadsEveryRowFromItsOwnStartOrRefuses) {
    const Header& h = GetParam();
    Bytes pixels;
    Ref source = MakeSource(h, &pixels);
    Ref mixer = New("ImageChannelMixer");
    Ref result = CallObj(mixer.get(), "CombineChannels",
                         {Value::Obj(source.get()), Value::Nil(), Value::Obj(source.get())});
    if (!h.readable) {
        EXPECT_EQ(ErrorWord(mixer.get()), 2);
        EXPECT_FALSE(result);
        return;
    }
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(MadePixels(result.get()), GreyPixels(ChannelOf(pixels, 2)));
}

// A block that cannot be locked (a discarded one): refused, and the
// description lock taken before it is undone.
using PictureLockTest = HostTest;

TEST_F(PictureLockTest, UnreachablePixelsAreRefusedAndUnlocked) {
    for (tarn::Word kind : {tarn::kPictureKindSection, tarn::kPictureKindPacked}) {
        host->pictures.kind = kind;
        Ref source = MakePicture(2, 2, 32);
        Ref mixer = New("ImageChannelMixer");
        host->FailCall("lockPictureDescription", 1);
        CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(255)});
        EXPECT_EQ(ErrorWord(mixer.get()), 2);
        EXPECT_EQ(host->PictureLocks(source.get()), 0);
        host->ClearFaults();
    }
}

}  // namespace
}  // namespace tarntest
