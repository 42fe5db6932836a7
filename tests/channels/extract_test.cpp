// ImageChannelMixer: the object, its record and ExtractChannels, through the
// host, on every picture form.
#include <string>
#include <vector>

#include "tests/channels_reference.h"

namespace tarntest {
namespace {

const char* const kResults[] = {
    "RedChannel",        "GreenChannel",        "BlueChannel",        "AlphaChannel",
    "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture", "AlphaChannePicture",
};

class ExtractTest : public ChannelsTest {
protected:
    // What an extraction of one source must give.
    struct Expected {
        std::int32_t width = 0, height = 0;
        Bytes source;              // its 32-bit pixels, rows packed
        Bytes alpha;               // the alpha plane
        REALobject mask = nullptr; // its mask object, or nil
    };

    Expected Source(std::int32_t width, std::int32_t height, std::uint32_t seed, Ref* picture) {
        Expected e;
        e.width = width;
        e.height = height;
        e.source = RandomBytes(static_cast<std::size_t>(width) * height * 4, seed);
        e.alpha = NewArrayBytes(static_cast<std::size_t>(width) * height);  // left as the host made it
        *picture = MakePicture(width, height, 32, e.source);
        return e;
    }

    // Gives the source a random mask of this size and depth; the alpha plane
    // takes its levels when it fits the source.
    Ref AddMask(REALobject picture, Expected* e, std::int32_t width, std::int32_t height, int depth,
                std::uint32_t seed) {
        const Bytes pixels = RandomBytes(static_cast<std::size_t>(width) * height * (depth / 8), seed);
        Ref mask = MakePicture(width, height, depth, pixels);
        host->SetMask(picture, mask.get());
        e->mask = mask.get();
        if (width == e->width && height == e->height) e->alpha = MaskLevels(pixels, depth);
        return mask;
    }

    void Extract(REALobject mixer, REALobject source, std::int32_t flags) {
        CallVoid(mixer, "ExtractChannels", {Value::Obj(source), Value::Int(flags)});
    }

    // Every result the flags ask for is there and right; the others are nil.
    void ExpectResults(REALobject mixer, std::int32_t flags, const Expected& e) {
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(std::string(kResults[k]) + ", flags " + std::to_string(flags));
            const REALobject v = ObjProperty(mixer, kResults[k]);
            const bool asked = (flags & (1 << k)) != 0;
            if (k == 7) {
                EXPECT_EQ(v, asked ? e.mask : nullptr);
                continue;
            }
            ASSERT_EQ(v != nullptr, asked);
            if (!v) continue;
            const Bytes want = k == 3 ? e.alpha : ChannelOf(e.source, 2 - k % 4);
            if (k < 4) {
                EXPECT_EQ(IntProperty(v, "Width"), e.width);
                EXPECT_EQ(IntProperty(v, "Height"), e.height);
                EXPECT_EQ(ChannelBytes(v), want);
            } else {
                tarnhost::PixelView view;
                ASSERT_TRUE(host->PixelsOf(v, &view));
                EXPECT_EQ(view.width, e.width);
                EXPECT_EQ(view.height, e.height);
                EXPECT_EQ(view.depth, 32);
                EXPECT_EQ(MadePixels(v), GreyPixels(want));
            }
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, ExtractTest, ::testing::ValuesIn(kPictureForms), FormName);

TEST_P(ExtractTest, NewMixerHoldsNoResults) {
    Ref mixer = NewMixer();
    for (const char* name : kResults) EXPECT_EQ(ObjProperty(mixer.get(), name), nullptr) << name;
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

TEST_P(ExtractTest, OnePixel) {
    Ref mixer = NewMixer();
    Ref source = MakePicture(1, 1, 32, {10, 20, 30, 99});
    Extract(mixer.get(), source.get(), 7);
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "RedChannel")), Bytes{30});
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "GreenChannel")), Bytes{20});
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "BlueChannel")), Bytes{10});

    Extract(mixer.get(), source.get(), 16);
    // Byte 3 is not written: it stays as the host made it, not the source's 99.
    EXPECT_EQ(MadePixels(ObjProperty(mixer.get(), "RedChannelPicture")), (Bytes{30, 30, 30, 0}));
    EXPECT_EQ(ObjProperty(mixer.get(), "RedChannel"), nullptr);
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

// Every combination of the eight flags against the reference, with a mask,
// and bits above the eight ignored.
TEST_P(ExtractTest, EveryFlagCombination) {
    Ref mixer = NewMixer(), source;
    Expected e = Source(7, 5, 1, &source);
    Ref mask = AddMask(source.get(), &e, 7, 5, 32, 2);
    for (std::int32_t flags = 0; flags < 256; ++flags) {
        Extract(mixer.get(), source.get(), flags);
        ExpectResults(mixer.get(), flags, e);
    }
    const std::pair<std::int32_t, std::int32_t> highBits[] = {{-1, 255}, {256, 0}, {0x7FFFFF00 | 0x5A, 0x5A}};
    for (const auto& [flags, same] : highBits) {
        Extract(mixer.get(), source.get(), flags);
        ExpectResults(mixer.get(), same, e);
    }
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

// The alpha plane takes the mask's level (byte 1 of its 32-bit form) from a
// mask of any depth of the source's size; a mask of another size, or none,
// leaves the plane as created.  The mask picture is handed on as it is.
TEST_P(ExtractTest, MasksOfEveryDepthAndSize) {
    struct Case {
        int depth;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {8, 6, 4}, {24, 6, 4}, {32, 6, 4},  // the source's size
        {8, 7, 4}, {24, 6, 3}, {32, 1, 1},  // other sizes
        {32, 12, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit mask of " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        Ref mixer = NewMixer(), source;
        Expected e = Source(6, 4, 3, &source);
        Ref mask = AddMask(source.get(), &e, c.width, c.height, c.depth, 4);
        Extract(mixer.get(), source.get(), 8 | 128);
        ExpectResults(mixer.get(), 8 | 128, e);
    }
    SCOPED_TRACE("no mask");
    Ref mixer = NewMixer(), source;
    Expected e = Source(6, 4, 5, &source);
    Extract(mixer.get(), source.get(), 8 | 128);
    ExpectResults(mixer.get(), 8 | 128, e);
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

// A nil source (code 4) or one that is not 32-bit (code 2) changes nothing
// else: the previous results stay, the same objects.
TEST_P(ExtractTest, RefusedSourceKeepsThePreviousResults) {
    Ref mixer = NewMixer(), source;
    Expected e = Source(3, 2, 6, &source);
    Ref mask = AddMask(source.get(), &e, 3, 2, 8, 7);
    Extract(mixer.get(), source.get(), 255);
    std::vector<REALobject> before;
    for (const char* name : kResults) before.push_back(ObjProperty(mixer.get(), name));

    Ref grey = MakePicture(3, 2, 8), colour = MakePicture(3, 2, 24);
    const std::pair<REALobject, int> refused[] = {{nullptr, 4}, {colour.get(), 2}, {grey.get(), 2}};
    for (const auto& [picture, code] : refused) {
        SetErrorWord(mixer.get(), 0);
        Extract(mixer.get(), picture, 255);
        EXPECT_EQ(ErrorWord(mixer.get()), code);
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(ObjProperty(mixer.get(), kResults[k]), before[k]);
        ExpectResults(mixer.get(), 255, e);
    }
}

TEST_P(ExtractTest, SuccessLeavesTheErrorWordAlone) {
    Ref mixer = NewMixer(), source;
    Source(2, 2, 8, &source);
    SetErrorWord(mixer.get(), 77);
    Extract(mixer.get(), source.get(), 255);
    EXPECT_EQ(ErrorWord(mixer.get()), 77);
}

// The mixer holds one reference to each result: a new extraction and the
// mixer's end each give back exactly those.
TEST_P(ExtractTest, HoldsOneReferenceToEachResult) {
    Ref mixer = NewMixer(), source;
    Expected e = Source(4, 3, 9, &source);
    Ref mask = AddMask(source.get(), &e, 4, 3, 32, 10);
    const int maskRefs = host->RefCount(mask.get());
    Extract(mixer.get(), source.get(), 255);
    EXPECT_EQ(host->RefCount(mask.get()), maskRefs + 1);
    std::vector<Ref> kept;
    for (const char* name : kResults) {
        REALobject v = ObjProperty(mixer.get(), name);
        if (v == mask.get()) continue;
        EXPECT_EQ(host->RefCount(v), 1) << name;
        host->Retain(v);
        kept.emplace_back(*host, v);
    }
    Extract(mixer.get(), source.get(), 255);
    for (const Ref& old : kept) EXPECT_EQ(host->RefCount(old.get()), 1);
    mixer.reset();
    EXPECT_EQ(host->RefCount(mask.get()), maskRefs);
}

// However the runner splits the rows, the bytes are the same, every row is
// done once, and both jobs carry the superclass's words 4 and 6.
TEST_P(ExtractTest, EveryRowSplitGivesTheSameBytes) {
    for (const RowSplit& split : kRowSplits) {
        SCOPED_TRACE(split.name);
        host->runner.threads = split.threads;
        host->runner.chunkRows = split.chunkRows;
        Ref mixer = NewMixer(), source;
        if (split.threads == kNoRunner) RunnerOf(mixer.get()) = nullptr;
        Expected e = Source(5, 37, 11, &source);
        Ref mask = AddMask(source.get(), &e, 5, 37, 8, 12);
        const int jobs = host->runnerReport.jobs;
        Extract(mixer.get(), source.get(), 255);
        ExpectResults(mixer.get(), 255, e);
        const tarnhost::RunnerReport& r = host->runnerReport;
        if (split.threads == kNoRunner) {
            EXPECT_EQ(r.jobs, jobs) << "the host's runner ran the rows";
            continue;
        }
        EXPECT_EQ(r.jobs, jobs + 2);
        EXPECT_EQ(r.lastHeight, 37);
        EXPECT_EQ(r.lastRowsDone, 37);
        EXPECT_EQ(r.lastBaseWord4, tarn::kFilterWord4);
        EXPECT_EQ(r.lastBaseWord6, tarn::kFilterWord6);
        if (split.chunkRows > 0) {
            EXPECT_EQ(r.lastRanges, (37 + split.chunkRows - 1) / split.chunkRows);
        }
    }
}

// A superclass that offers no picture conversion: the mask comes to the
// alpha plane only through it, even a 32-bit one, so the plane stays as
// created; every other result is as usual, the mask picture among them,
// and nothing is reported.
TEST_P(ExtractTest, SuperclassWithoutConversionLeavesTheAlphaPlaneAsCreated) {
    Ref mixer = NewMixer(), source;
    static_cast<tarn::FilterBaseData*>(host->DataOf(mixer.get(), host->FindClass("MPImageFilter")))->serviceLookup =
        nullptr;
    Expected e = Source(5, 3, 45, &source);
    Ref mask = AddMask(source.get(), &e, 5, 3, 32, 46);
    e.alpha = NewArrayBytes(e.alpha.size());
    Extract(mixer.get(), source.get(), 255);
    ExpectResults(mixer.get(), 255, e);
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

// A source that is one of the mixer's own results, held only by its field
// (the host passes arguments without a reference of its own): the results
// are let go before the new ones are made, and the source is still read
// whole and unlocked after.
TEST_P(ExtractTest, OwnResultAsTheSource) {
    ASSERT_TRUE(host->strict.bareArguments);
    Ref mixer = NewMixer(), source;
    Expected e = Source(6, 5, 41, &source);
    Extract(mixer.get(), source.get(), 16 | 32);
    const Bytes red = ChannelOf(e.source, 2);
    for (const std::int32_t flags : {16, 1 | 16 | 64, 255}) {
        SCOPED_TRACE(::testing::Message() << "flags " << flags);
        REALobject own = ObjProperty(mixer.get(), "RedChannelPicture");
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(host->RefCount(own), 1);
        Extract(mixer.get(), own, flags);
        EXPECT_EQ(ErrorWord(mixer.get()), 0);
        EXPECT_EQ(MadePixels(ObjProperty(mixer.get(), "RedChannelPicture")), GreyPixels(red));
        if (flags & 64) {
            EXPECT_EQ(MadePixels(ObjProperty(mixer.get(), "BlueChannelPicture")), GreyPixels(red));
        }
        if (flags & 1) {
            EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "RedChannel")), red);
        }
    }
}

// Planes asked for are always a row job, even the alpha plane alone of a
// source without a mask, which copies nothing: every row is counted.
TEST_P(ExtractTest, AlphaPlaneAloneIsARowJob) {
    Ref mixer = NewMixer(), source;
    Expected e = Source(4, 9, 43, &source);
    const int jobs = host->runnerReport.jobs;
    Extract(mixer.get(), source.get(), 8);
    EXPECT_EQ(host->runnerReport.jobs, jobs + 1);
    EXPECT_EQ(host->runnerReport.lastRowsDone, 9);
    EXPECT_EQ(ChannelBytes(ObjProperty(mixer.get(), "AlphaChannel")), e.alpha);
}

// A fault at each fallible host call of an extraction in turn: nothing
// crashes, leaks or stays locked (the fixture's audits), and whatever is
// there is right.  A source that cannot be locked gives code 2 and changes
// nothing; a result that cannot be made is nil with code 3 and the others
// are still made; a mask that cannot be had leaves the alpha plane as
// created.
TEST_P(ExtractTest, FaultAtEachHostCall) {
    Ref source;
    Expected e = Source(6, 4, 13, &source);
    Ref mask = AddMask(source.get(), &e, 6, 4, 8, 14);  // 8-bit: the mixer has it converted
    const Bytes created = NewArrayBytes(e.alpha.size());

    host->ClearFaults();
    {
        Ref mixer = NewMixer();
        Extract(mixer.get(), source.get(), 255);
        ExpectResults(mixer.get(), 255, e);
    }
    const int calls = host->FallibleCalls();
    ASSERT_GE(calls, 10);  // source lock, mask, conversion and its lock, 4 planes, 3 pictures and their locks

    const int baseline = host->LiveObjects();
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("fault at fallible call " + std::to_string(k));
        host->ClearFaults();
        host->FailAnyCall(k);
        Ref mixer = NewMixer();
        Extract(mixer.get(), source.get(), 255);
        EXPECT_EQ(host->FaultsInjected(), 1);
        EXPECT_EQ(host->OpenLocks(), 0);
        const int code = ErrorWord(mixer.get());
        if (code == 2) {
            for (const char* name : kResults) EXPECT_EQ(ObjProperty(mixer.get(), name), nullptr) << name;
        } else {
            EXPECT_TRUE(code == 3 || code == 0) << code;
            for (int f = 0; f < 7; ++f) {
                REALobject v = ObjProperty(mixer.get(), kResults[f]);
                if (!v) {
                    EXPECT_EQ(code, 3) << kResults[f] << " is missing without an error code";
                    continue;
                }
                const Bytes want = f == 3 ? e.alpha : ChannelOf(e.source, 2 - f % 4);
                const Bytes have = f < 4 ? ChannelBytes(v) : ChannelOf(PixelsOf(v), 0);
                if (f == 3 && have == created) continue;  // the mask could not be had
                EXPECT_EQ(have, want) << kResults[f];
            }
            const REALobject m = ObjProperty(mixer.get(), "AlphaChannePicture");
            EXPECT_TRUE(m == nullptr || m == mask.get());
        }
        mixer.reset();
        EXPECT_EQ(host->LiveObjects(), baseline);
    }
    host->ClearFaults();
}

// The record programs see: names, types, offsets and declarations exactly.
TEST(MixerRecord, IsTheOneProgramsKnow) {
    Host host;
    std::string error;
    ASSERT_TRUE(host.LoadDefaults(tarnhost::ExecutableFolder(), &error)) << error;
    const tarnhost::ClassInfo* c = host.FindClass("ImageChannelMixer");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->superName, "MPImageFilter");
    EXPECT_EQ(c->dataSize, static_cast<tarn::Word>(8 * sizeof(void*)));
    EXPECT_EQ(c->interfaces, "");
    EXPECT_EQ(c->flags, 0);
    EXPECT_NE(c->constructor, nullptr);
    EXPECT_NE(c->destructor, nullptr);
    ASSERT_EQ(c->properties.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(c->properties[k].name, kResults[k]);
        EXPECT_EQ(c->properties[k].type, k < 4 ? "ImageChannel" : "Picture");
        EXPECT_EQ(c->properties[k].flags, 0);
        EXPECT_EQ(c->properties[k].fieldOffset, static_cast<tarn::Word>(k * sizeof(void*)));
    }
    const char* const declarations[] = {
        "ExtractChannels(source as Picture,flags as Integer)",
        "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture",
        "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture",
        "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as ImageChannel) as Picture",
        "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture",
    };
    ASSERT_EQ(c->methods.size(), std::size(declarations));
    for (std::size_t k = 0; k < std::size(declarations); ++k) {
        EXPECT_EQ(c->methods[k].declaration, declarations[k]);
        EXPECT_TRUE(c->methods[k].hasFlags);
        EXPECT_EQ(c->methods[k].flags, 0);
    }
    EXPECT_TRUE(host.Problems().empty());
}

}  // namespace
}  // namespace tarntest
