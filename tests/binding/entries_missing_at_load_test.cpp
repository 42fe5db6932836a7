// A host that lacks one of the reference entries from the start, so that
// the library's fetch at load finds nothing: an extraction, which holds its
// source through the reference entries, still runs and gives every result
// whole.
#include "channels/image_channel.h"
#include "tests/channels_reference.h"

namespace tarntest {
namespace {

// The entries the channels library fetches at load.
const char* const kMissingAtLoad[] = {"REALLockObject", "REALUnlockObject"};

class EntryMissingAtLoad : public HostTest, public ::testing::WithParamInterface<const char*> {
protected:
    void Configure(Host& h) override { h.omittedEntries = {GetParam()}; }

    // A plane's bytes read straight from its array: GetData would need the
    // missing entries to hand over its reference.
    Bytes PlaneBytes(REALobject channel) {
        const auto* d = static_cast<const tarn::ImageChannelData*>(host->DataOf(channel, host->FindClass("ImageChannel")));
        return ArrayBytes(d->data);
    }
};

TEST_P(EntryMissingAtLoad, ExtractionGivesEveryResult) {
    const std::int32_t width = 5, height = 3;
    const Bytes pixels = RandomBytes(static_cast<std::size_t>(width) * height * 4, 61);
    const Bytes levels = RandomBytes(static_cast<std::size_t>(width) * height, 62);
    {
        Ref mixer = New("ImageChannelMixer");
        Ref source = MakePicture(width, height, 32, pixels);
        Ref mask = MakePicture(width, height, 8, levels);
        host->SetMask(source.get(), mask.get());
        CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(255)});
        EXPECT_EQ(ErrorWord(mixer.get()), 0);
        const char* const planes[] = {"BlueChannel", "GreenChannel", "RedChannel"};
        const char* const pictures[] = {"BlueChannelPicture", "GreenChannelPicture", "RedChannelPicture"};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(planes[k]);
            const REALobject plane = ObjProperty(mixer.get(), planes[k]);
            const REALobject picture = ObjProperty(mixer.get(), pictures[k]);
            ASSERT_TRUE(plane && picture);
            EXPECT_EQ(PlaneBytes(plane), ChannelOf(pixels, k));
            EXPECT_EQ(MadePixels(picture), GreyPixels(ChannelOf(pixels, k)));
        }
        const REALobject alpha = ObjProperty(mixer.get(), "AlphaChannel");
        ASSERT_TRUE(alpha);
        EXPECT_EQ(PlaneBytes(alpha), levels);
        EXPECT_EQ(ObjProperty(mixer.get(), "AlphaChannePicture"), mask.get());
    }
    // Without either entry the reference counts cannot balance (a reference
    // never added is still dropped, or one is never dropped): the host has
    // told of it, and it is not the library's to fix.
    host->ClearProblems();
    host.reset();
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryMissingAtLoad, ::testing::ValuesIn(kMissingAtLoad),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace tarntest
