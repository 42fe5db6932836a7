// The channel examples of the users' guide (docs/reference.md), call for
// call as the program there makes them: the whole program (open a picture
// file, split it, change a plane, combine, save) and a picture whose
// transparency is in its pixels' fourth byte.  Opening and saving files is
// the host's part; here the command line's picture files stand in for it.
#include <filesystem>
#include <string>
#include <vector>

#include "picfile/picture_file.h"
#include "tests/picture_write.h"
#include "tests/channels_reference.h"
#include "tests/cli_util.h"

namespace tarntest {
namespace {

class GuideExample : public ChannelsTest {
protected:
    // The host opening a picture file: a 32-bit picture of its colours and,
    // when withMask and the file has alpha, an 8-bit mask of the alpha.
    Ref OpenPictureFile(const std::string& path, bool withMask, tarnhost::Image* file) {
        std::string error;
        EXPECT_TRUE(tarnhost::ReadImage(path, file, &error)) << error;
        EXPECT_EQ(file->channels, 4) << path << " has no alpha";
        if (file->channels != 4) return Ref();
        Bytes colours = file->pixels;
        for (std::size_t i = 3; i < colours.size(); i += 4) colours[i] = 0;
        Ref photo = MakePicture(file->width, file->height, 32, colours);
        if (withMask) {
            Ref mask = MakePicture(file->width, file->height, 8, ChannelOf(file->pixels, 3));
            host->SetMask(photo.get(), mask.get());
        }
        return photo;
    }

    // The host saving a picture as PNG: its colours, and its mask's level as
    // alpha when it has a mask.
    void SavePictureFile(REALobject picture, const std::string& path) {
        tarnhost::PixelView view;
        ASSERT_TRUE(host->PixelsOf(picture, &view));
        const REALobject mask = host->MaskOf(picture);
        const Bytes colours = ColourBytes(PixelsOf(picture));
        const Bytes levels = mask ? ChannelOf(PixelsOf(mask), 0) : Bytes();
        tarnhost::Image out;
        out.width = view.width;
        out.height = view.height;
        out.channels = mask ? 4 : 3;
        for (std::size_t p = 0; p * 3 < colours.size(); ++p) {
            out.pixels.insert(out.pixels.end(), colours.begin() + 3 * p, colours.begin() + 3 * p + 3);
            if (mask) out.pixels.push_back(levels[p]);
        }
        std::string error;
        ASSERT_TRUE(tarntest::WritePng(path, out, &error)) << error;
    }

    void Extract(REALobject mixer, REALobject source, std::int32_t flags) {
        CallVoid(mixer, "ExtractChannels", {Value::Obj(source), Value::Int(flags)});
    }
    Value Obj(REALobject mixer, const char* property) { return Value::Obj(ObjProperty(mixer, property)); }
};

INSTANTIATE_TEST_SUITE_P(Forms, GuideExample, ::testing::ValuesIn(kPictureForms), FormName);

// The sample picture as a file, with the mask the host gave it and without:
// the saved file is the original with its blue bytes turned to their
// negative and, with a mask, the same alpha.
TEST_P(GuideExample, WholeProgram) {
    const std::string folder = TempFolder("guide-" + std::string(GetParam().name));
    for (const bool withMask : {true, false}) {
        SCOPED_TRACE(withMask ? "with a mask" : "without a mask");
        const std::string saved = folder + (withMask ? "/masked.png" : "/plain.png");
        tarnhost::Image file;
        {
            Ref photo = OpenPictureFile(std::string(TARN_SOURCE_DIR) + "/docs/pictures/Sample.png", withMask, &file);
            ASSERT_TRUE(photo);
            Ref mixer = NewMixer();
            Extract(mixer.get(), photo.get(), 1 + 2 + 4 + 8 + 128);
            for (const char* plane : {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel"})
                ASSERT_NE(ObjProperty(mixer.get(), plane), nullptr) << plane;

            const REALobject blue = ObjProperty(mixer.get(), "BlueChannel");
            Ref bytes = CallObj(blue, "GetData");
            std::uint8_t* b = host->ArrayData(bytes.get());
            const std::int32_t n = IntProperty(blue, "Width") * IntProperty(blue, "Height");
            for (std::int32_t i = 0; i <= n - 1; ++i) b[i] = static_cast<std::uint8_t>(255 - b[i]);

            std::vector<Value> planes = {Obj(mixer.get(), "RedChannel"), Obj(mixer.get(), "GreenChannel"),
                                         Obj(mixer.get(), "BlueChannel")};
            EXPECT_EQ(ObjProperty(mixer.get(), "AlphaChannePicture") != nullptr, withMask);
            if (ObjProperty(mixer.get(), "AlphaChannePicture")) planes.push_back(Obj(mixer.get(), "AlphaChannel"));
            Ref result = CallObj(mixer.get(), "CombineChannels", planes);
            ASSERT_TRUE(result);
            SavePictureFile(result.get(), saved);
            EXPECT_EQ(ErrorWord(mixer.get()), 0);
        }

        tarnhost::Image back;
        std::string error;
        ASSERT_TRUE(tarnhost::ReadImage(saved, &back, &error)) << error;
        Bytes want;
        for (std::size_t i = 0; i < file.pixels.size(); i += 4) {
            want.insert(want.end(), {static_cast<std::uint8_t>(255 - file.pixels[i]), file.pixels[i + 1], file.pixels[i + 2]});
            if (withMask) want.push_back(file.pixels[i + 3]);
        }
        EXPECT_EQ(back.width, file.width);
        EXPECT_EQ(back.height, file.height);
        EXPECT_EQ(back.channels, withMask ? 4 : 3);
        EXPECT_TRUE(back.pixels == want) << "the saved picture is not the sample with its blue negated";
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Transparency in the fourth byte of each pixel and no mask: ExtractChannels
// never reads that byte, so the alpha plane is as the host made it and there
// is no mask picture.  The guide's way in: the fourth bytes into a plane and
// the four-plane CombineChannels, whose result has a mask of those levels
// that a new extraction takes as alpha.
TEST_P(GuideExample, TransparencyInTheFourthByte) {
    const std::int32_t width = 7, height = 5;
    const Bytes pixels = RandomBytes(static_cast<std::size_t>(width) * height * 4, 51);
    const Bytes fourth = ChannelOf(pixels, 3);
    Ref photo = MakePicture(width, height, 32, pixels);
    Ref mixer = NewMixer();
    Extract(mixer.get(), photo.get(), 8 + 128);
    EXPECT_EQ(ObjProperty(mixer.get(), "AlphaChannePicture"), nullptr);
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "AlphaChannel")), NewArrayBytes(fourth.size()));

    Ref alpha = MakeChannel(width, height, fourth);
    Extract(mixer.get(), photo.get(), 1 + 2 + 4);
    Ref withMask = CallObj(mixer.get(), "CombineChannels",
                           {Obj(mixer.get(), "RedChannel"), Obj(mixer.get(), "GreenChannel"),
                            Obj(mixer.get(), "BlueChannel"), Value::Obj(alpha.get())});
    ASSERT_TRUE(withMask);
    ASSERT_NE(host->MaskOf(withMask.get()), nullptr);
    EXPECT_EQ(ColourBytes(MadePixels(host->MaskOf(withMask.get()))), ColourBytes(GreyPixels(fourth)));
    EXPECT_EQ(ColourBytes(MadePixels(withMask.get())), ColourBytes(pixels));

    Extract(mixer.get(), withMask.get(), 8 + 128);
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "AlphaChannel")), fourth);
    EXPECT_EQ(ObjProperty(mixer.get(), "AlphaChannePicture"), host->MaskOf(withMask.get()));
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

}  // namespace
}  // namespace tarntest
