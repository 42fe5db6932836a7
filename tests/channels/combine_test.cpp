// The four CombineChannels of ImageChannelMixer, through the host, on every
// picture form, and extraction followed by combination.
#include <string>
#include <vector>

#include "tests/channels_reference.h"

namespace tarntest {
namespace {

// The mixer's method rows.
enum Variant : int { kPlanes = 1, kPictures = 2, kPlanesAlpha = 3, kPicturesAlpha = 4 };
const Variant kVariants[] = {kPlanes, kPictures, kPlanesAlpha, kPicturesAlpha};

bool TakesPictures(int row) { return row == kPictures || row == kPicturesAlpha; }
bool TakesAlpha(int row) { return row == kPlanesAlpha || row == kPicturesAlpha; }

class CombineTest : public ChannelsTest {
protected:
    void SetUp() override {
        ChannelsTest::SetUp();
        if (host) mixer = NewMixer();
    }
    void TearDown() override {
        mixer.reset();
        ChannelsTest::TearDown();
    }

    // Calls one method row by its position, so that nil arguments reach the
    // variant meant; the result comes with its reference.
    Ref Combine(int row, REALobject red, REALobject green, REALobject blue, REALobject alpha = nullptr) {
        void* code = host->FindClass("ImageChannelMixer")->methods[static_cast<std::size_t>(row)].code;
        using Three = REALobject (*)(REALobject, REALobject, REALobject, REALobject) noexcept;
        using Four = REALobject (*)(REALobject, REALobject, REALobject, REALobject, REALobject) noexcept;
        REALobject out = TakesAlpha(row) ? reinterpret_cast<Four>(code)(mixer.get(), red, green, blue, alpha)
                                         : reinterpret_cast<Three>(code)(mixer.get(), red, green, blue);
        EXPECT_TRUE(!out || host->IsPicture(out));
        return Ref(*host, out);
    }

    // A 32-bit source picture whose byte 2 carries these levels; its other
    // bytes are random, and none of them may show in a result.
    Ref LevelPicture(std::int32_t width, std::int32_t height, const Bytes& levels, std::uint32_t seed) {
        Bytes pixels = RandomBytes(levels.size() * 4, seed);
        for (std::size_t i = 0; i < levels.size(); ++i) pixels[4 * i + 2] = levels[i];
        return MakePicture(width, height, 32, pixels);
    }

    // Red, green and blue inputs of this size, as planes and as pictures.
    struct Inputs {
        Bytes levels[4];  // red, green, blue, alpha
        Ref planes[4];
        Ref pictures[4];  // pictures[3] is a mask picture of the alpha levels
        REALobject Arg(int row, int slot) const {
            return (TakesPictures(row) ? pictures : planes)[slot].get();
        }
    };
    Inputs MakeInputs(std::int32_t width, std::int32_t height, std::uint32_t seed) {
        Inputs in;
        for (int k = 0; k < 4; ++k) {
            in.levels[k] = RandomBytes(static_cast<std::size_t>(width) * height, seed + k);
            in.planes[k] = MakeChannel(width, height, in.levels[k]);
            in.pictures[k] = LevelPicture(width, height, in.levels[k], seed + 10 + k);
        }
        return in;
    }

    // A successful combination of all four inputs: the picture, and for the
    // variants with alpha the mask.
    void ExpectCombined(int row, const Inputs& in, REALobject out) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(MadePixels(out), Interleave(in.levels[0], in.levels[1], in.levels[2]));
        const REALobject mask = host->MaskOf(out);
        if (row == kPlanes || row == kPictures) {
            EXPECT_EQ(mask, nullptr);
        } else if (row == kPicturesAlpha) {
            EXPECT_EQ(mask, in.pictures[3].get());
        } else {
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(host->RefCount(mask), 1);  // the result holds the only reference
            EXPECT_EQ(MadePixels(mask), GreyPixels(in.levels[3]));
        }
    }

    Ref CombineAll(int row, const Inputs& in) {
        return Combine(row, in.Arg(row, 0), in.Arg(row, 1), in.Arg(row, 2), TakesAlpha(row) ? in.Arg(row, 3) : nullptr);
    }

    Ref mixer;
};

INSTANTIATE_TEST_SUITE_P(Forms, CombineTest, ::testing::ValuesIn(kPictureForms), FormName);

TEST_P(CombineTest, OnePixelFromPlanes) {
    Ref red = MakeChannel(1, 1, {30}), green = MakeChannel(1, 1, {20}), blue = MakeChannel(1, 1, {10});
    Ref out = Combine(kPlanes, red.get(), green.get(), blue.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(MadePixels(out.get()), (Bytes{10, 20, 30, 0}));
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

// Red takes red, else green, else blue; green and blue take their own, else
// red's.  In every variant; all three nil is code 4.
TEST_P(CombineTest, MissingSlotsAreFilledInOrder) {
    const Inputs in = MakeInputs(3, 2, 31);
    for (int given = 1; given < 8; ++given) {
        const int first = (given & 1) ? 0 : (given & 2) ? 1 : 2;
        const int slot[3] = {first, (given & 2) ? 1 : first, (given & 4) ? 2 : first};
        const Bytes want = Interleave(in.levels[slot[0]], in.levels[slot[1]], in.levels[slot[2]]);
        for (Variant row : kVariants) {
            SCOPED_TRACE("row " + std::to_string(row) + ", given " + std::to_string(given));
            auto arg = [&](int k) { return (given & (1 << k)) ? in.Arg(row, k) : nullptr; };
            Ref out = Combine(row, arg(0), arg(1), arg(2));
            ASSERT_TRUE(out);
            EXPECT_EQ(MadePixels(out.get()), want);
            EXPECT_EQ(host->MaskOf(out.get()), nullptr);
        }
    }
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
    for (Variant row : kVariants) {
        for (bool withAlpha : {false, true}) {
            if (withAlpha && !TakesAlpha(row)) continue;
            SetErrorWord(mixer.get(), 0);
            EXPECT_FALSE(Combine(row, nullptr, nullptr, nullptr, withAlpha ? in.Arg(row, 3) : nullptr));
            EXPECT_EQ(ErrorWord(mixer.get()), 4) << "row " << row;
        }
    }
    EXPECT_EQ(host->RefCount(in.pictures[3].get()), 1);
}

TEST_P(CombineTest, ArgumentsOfDifferentSizesAreRefused) {
    Ref p22 = MakeChannel(2, 2, Bytes(4)), p23 = MakeChannel(2, 3, Bytes(6)), p32 = MakeChannel(3, 2, Bytes(6));
    Ref q22 = MakePicture(2, 2, 32), q23 = MakePicture(2, 3, 32), q32 = MakePicture(3, 2, 32);
    struct Case {
        int row;
        REALobject red, green, blue, alpha;
    };
    const Case cases[] = {
        {kPlanes, p22.get(), p23.get(), nullptr, nullptr},
        {kPlanes, p22.get(), nullptr, p32.get(), nullptr},
        {kPlanes, nullptr, p23.get(), p22.get(), nullptr},
        {kPlanesAlpha, p22.get(), p22.get(), p22.get(), p23.get()},
        {kPlanesAlpha, p22.get(), p32.get(), p22.get(), p22.get()},
        {kPictures, q22.get(), q23.get(), nullptr, nullptr},
        {kPictures, q22.get(), q22.get(), q32.get(), nullptr},
        {kPicturesAlpha, nullptr, q32.get(), q22.get(), q22.get()},
    };
    for (const Case& c : cases) {
        SetErrorWord(mixer.get(), 0);
        EXPECT_FALSE(Combine(c.row, c.red, c.green, c.blue, c.alpha));
        EXPECT_EQ(ErrorWord(mixer.get()), 4) << "row " << c.row;
    }
    EXPECT_EQ(host->MaskOf(q22.get()), nullptr);
}

// A program may resize a plane's array, larger or smaller: such a plane is
// refused in any slot.
TEST_P(CombineTest, PlanesWhoseArrayWasResizedAreRefused) {
    for (std::int32_t count : {0, 3, 5, 400}) {
        for (int slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE("count " + std::to_string(count) + " in slot " + std::to_string(slot));
            Inputs in = MakeInputs(2, 2, 41);
            Ref data = CallObj(in.planes[slot].get(), "GetData");
            ASSERT_TRUE(host->ResizeArray(data.get(), count));
            for (Variant row : {kPlanes, kPlanesAlpha}) {
                if (slot == 3 && row == kPlanes) continue;
                SetErrorWord(mixer.get(), 0);
                EXPECT_FALSE(CombineAll(row, in));
                EXPECT_EQ(ErrorWord(mixer.get()), 4);
            }
        }
    }
}

// A channel whose array could not be made (0 x 0, no array) is no plane.
TEST_P(CombineTest, ChannelWithoutAnArrayIsRefused) {
    host->FailCall("RuntimeArrayCreateSingleDimBoundedArray", 1);
    Ref empty = New("ImageChannel", {Value::Int(2), Value::Int(2)});
    host->ClearFaults();
    Ref full = MakeChannel(2, 2, Bytes(4));
    const REALobject e = empty.get(), f = full.get();
    EXPECT_FALSE(Combine(kPlanes, e, f, f));
    EXPECT_FALSE(Combine(kPlanes, nullptr, e, nullptr));
    EXPECT_FALSE(Combine(kPlanesAlpha, f, f, f, e));
    EXPECT_EQ(ErrorWord(mixer.get()), 4);
}

// Only byte 2 of a source picture is read: a pure green source gives black.
TEST_P(CombineTest, PictureSourcesGiveTheirRedByte) {
    Bytes green;
    for (int i = 0; i < 6; ++i) green.insert(green.end(), {0, 255, 0, 255});
    Ref source = MakePicture(3, 2, 32, green);
    Ref out = Combine(kPictures, source.get(), source.get(), source.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(MadePixels(out.get()), Bytes(24, 0));
}

// The three sources are read by one stride, the red source's: sources of
// one size whose rows lie at different strides are refused with code 4 and
// nil, in any slot; the same stride in pictures of either kind is read.
TEST_P(CombineTest, PictureSourcesOfOneSizeNeedOneStride) {
    const tarnhost::PictureSettings forms[] = {{7, 0, false, 0}, {1, 0, false, 0}, {1, 8, false, 0}, {1, 3, false, 0}};
    const int orders[][3] = {{0, 1, 0}, {1, 0, 1}, {0, 2, 0}, {2, 2, 3}, {3, 0, 3}, {0, 0, 2}};
    for (const auto& order : orders) {
        Bytes levels[3];
        Ref sources[3];
        const tarnhost::PictureSettings plain = host->pictures;
        for (int k = 0; k < 3; ++k) {
            host->pictures = forms[order[k]];
            levels[k] = RandomBytes(5 * 4, 50 + k);
            sources[k] = LevelPicture(5, 4, levels[k], 60 + k);
        }
        host->pictures = plain;
        const bool oneStride = forms[order[0]].rowPadding == forms[order[1]].rowPadding &&
                               forms[order[0]].rowPadding == forms[order[2]].rowPadding;
        SetErrorWord(mixer.get(), 0);
        Ref out = Combine(kPictures, sources[0].get(), sources[1].get(), sources[2].get());
        if (!oneStride) {
            EXPECT_FALSE(out) << order[0] << order[1] << order[2];
            EXPECT_EQ(ErrorWord(mixer.get()), 4);
            continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(ErrorWord(mixer.get()), 0);
        EXPECT_EQ(MadePixels(out.get()), Interleave(levels[0], levels[1], levels[2]));
    }
}

// Not 32 bits per pixel, or pixels that cannot be reached, in any slot:
// code 2, nil, every lock taken so far undone.
TEST_P(CombineTest, SourcesThatCannotBeReadAreRefused) {
    Ref good = MakePicture(3, 2, 32), grey = MakePicture(3, 2, 8), colour = MakePicture(3, 2, 24);
    Ref alpha = MakePicture(3, 2, 32);
    for (REALobject bad : {grey.get(), colour.get()}) {
        for (int slot = 0; slot < 3; ++slot) {
            REALobject args[3] = {good.get(), good.get(), good.get()};
            args[slot] = bad;
            for (Variant row : {kPictures, kPicturesAlpha}) {
                SetErrorWord(mixer.get(), 0);
                EXPECT_FALSE(Combine(row, args[0], args[1], args[2], alpha.get()));
                EXPECT_EQ(ErrorWord(mixer.get()), 2);
            }
        }
    }
    for (int k = 1; k <= 3; ++k) {
        host->FailCall("lockPictureDescription", k);
        SetErrorWord(mixer.get(), 0);
        EXPECT_FALSE(Combine(kPictures, good.get(), nullptr, nullptr));
        EXPECT_EQ(ErrorWord(mixer.get()), 2);
        host->ClearFaults();
    }
    EXPECT_EQ(host->RefCount(alpha.get()), 1);
}

TEST_P(CombineTest, AlphaPlaneBecomesANewMask) {
    Inputs in = MakeInputs(4, 3, 71);
    Ref plain = Combine(kPlanes, in.planes[0].get(), in.planes[1].get(), in.planes[2].get());
    Ref noAlpha = Combine(kPlanesAlpha, in.planes[0].get(), in.planes[1].get(), in.planes[2].get(), nullptr);
    ASSERT_TRUE(plain && noAlpha);
    EXPECT_EQ(MadePixels(noAlpha.get()), MadePixels(plain.get()));
    EXPECT_EQ(host->MaskOf(noAlpha.get()), nullptr);

    Ref half = MakeChannel(4, 3, Bytes(12, 128));
    Ref out = Combine(kPlanesAlpha, in.planes[0].get(), in.planes[1].get(), in.planes[2].get(), half.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(MadePixels(out.get()), MadePixels(plain.get()));
    ASSERT_NE(host->MaskOf(out.get()), nullptr);
    EXPECT_EQ(MadePixels(host->MaskOf(out.get())), GreyPixels(Bytes(12, 128)));

    Ref random = CombineAll(kPlanesAlpha, in);
    ExpectCombined(kPlanesAlpha, in, random.get());
}

// The alpha picture itself becomes the mask, whatever its size and depth.
TEST_P(CombineTest, AlphaPictureItselfBecomesTheMask) {
    Inputs in = MakeInputs(4, 3, 81);
    Ref alpha = MakePicture(5, 1, 8, RandomBytes(5, 82));
    const int refs = host->RefCount(alpha.get());
    Ref out = Combine(kPicturesAlpha, in.pictures[0].get(), in.pictures[1].get(), in.pictures[2].get(), alpha.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(MadePixels(out.get()), Interleave(in.levels[0], in.levels[1], in.levels[2]));
    EXPECT_EQ(host->MaskOf(out.get()), alpha.get());
    EXPECT_EQ(host->RefCount(alpha.get()), refs + 1);
    out.reset();
    EXPECT_EQ(host->RefCount(alpha.get()), refs);

    Ref bare = Combine(kPicturesAlpha, in.pictures[0].get(), in.pictures[1].get(), in.pictures[2].get(), nullptr);
    ASSERT_TRUE(bare);
    EXPECT_EQ(host->MaskOf(bare.get()), nullptr);
}

// However the runner splits the rows: the same bytes, each row done once,
// the superclass's words 4 and 6 in the block.
TEST_P(CombineTest, EveryRowSplitGivesTheSameBytes) {
    const Inputs in = MakeInputs(6, 29, 91);
    for (const RowSplit& split : kRowSplits) {
        host->runner.threads = split.threads;
        host->runner.chunkRows = split.chunkRows;
        const tarn::RowRunnerFn runner = RunnerOf(mixer.get());
        if (split.threads == kNoRunner) RunnerOf(mixer.get()) = nullptr;
        for (Variant row : kVariants) {
            SCOPED_TRACE(std::string(split.name) + ", row " + std::to_string(row));
            const int jobs = host->runnerReport.jobs;
            Ref out = CombineAll(row, in);
            ExpectCombined(row, in, out.get());
            const tarnhost::RunnerReport& r = host->runnerReport;
            if (split.threads == kNoRunner) {
                EXPECT_EQ(r.jobs, jobs) << "the host's runner ran the rows";
                continue;
            }
            EXPECT_EQ(r.jobs, jobs + 1);
            EXPECT_EQ(r.lastHeight, 29);
            EXPECT_EQ(r.lastRowsDone, 29);
            EXPECT_EQ(r.lastBaseWord4, tarn::kFilterWord4);
            EXPECT_EQ(r.lastBaseWord6, tarn::kFilterWord6);
        }
        RunnerOf(mixer.get()) = runner;
    }
}

// Combining leaves the mixer's results and its error word as they were.
TEST_P(CombineTest, LeavesResultsAndErrorWordAlone) {
    Ref source = MakePicture(4, 3, 32, RandomBytes(48, 101));
    Ref mask = MakePicture(4, 3, 32);
    host->SetMask(source.get(), mask.get());
    CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(255)});
    const char* const names[] = {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel",
                                 "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture", "AlphaChannePicture"};
    std::vector<REALobject> before;
    for (const char* name : names) before.push_back(ObjProperty(mixer.get(), name));
    const Inputs in = MakeInputs(4, 3, 102);
    SetErrorWord(mixer.get(), 77);
    for (Variant row : kVariants) EXPECT_TRUE(CombineAll(row, in));
    EXPECT_EQ(ErrorWord(mixer.get()), 77);
    for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(ObjProperty(mixer.get(), names[k]), before[k]);
}

// A fault at each fallible host call of each variant in turn: no crash, no
// leak, no lock left (the fixture's audits and the checks here); a picture
// returned is right, nil comes with code 2 (a source could not be locked:
// the three source locks come first) or 3 (a new picture could not be made
// or locked).
TEST_P(CombineTest, FaultAtEachHostCall) {
    const Inputs in = MakeInputs(5, 3, 111);
    for (Variant row : kVariants) {
        host->ClearFaults();
        ExpectCombined(row, in, CombineAll(row, in).get());
        const int calls = host->FallibleCalls();
        ASSERT_GE(calls, TakesPictures(row) ? 5 : TakesAlpha(row) ? 4 : 2);
        const int baseline = host->LiveObjects();
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE("row " + std::to_string(row) + ", fault at fallible call " + std::to_string(k));
            host->ClearFaults();
            host->FailAnyCall(k);
            SetErrorWord(mixer.get(), 0);
            Ref out = CombineAll(row, in);
            EXPECT_EQ(host->FaultsInjected(), 1);
            EXPECT_EQ(host->OpenLocks(), 0);
            if (out) {
                ExpectCombined(row, in, out.get());
                EXPECT_EQ(ErrorWord(mixer.get()), 0);
            } else {
                EXPECT_EQ(ErrorWord(mixer.get()), TakesPictures(row) && k <= 3 ? 2 : 3);
            }
            out.reset();
            EXPECT_EQ(host->LiveObjects(), baseline);
        }
    }
    host->ClearFaults();
}

// Extraction then combination gives back the source's colour bytes and its
// mask's levels, from planes and from channel pictures, at awkward sizes.
TEST_P(CombineTest, ExtractThenCombineGivesBackTheSource) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {3, 1}, {1, 5}, {7, 3}, {64, 1}, {1, 64}, {33, 17}};
    const int depths[] = {8, 24, 32};
    std::uint32_t seed = 120;
    for (const auto& [width, height] : sizes) {
        for (int depth : depths) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(depth) +
                         "-bit mask");
            const Bytes pixels = RandomBytes(static_cast<std::size_t>(width) * height * 4, ++seed);
            const Bytes maskPixels = RandomBytes(static_cast<std::size_t>(width) * height * (depth / 8), ++seed);
            Ref source = MakePicture(width, height, 32, pixels);
            Ref mask = MakePicture(width, height, depth, maskPixels);
            host->SetMask(source.get(), mask.get());
            CallVoid(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(255)});
            auto result = [&](const char* name) { return ObjProperty(mixer.get(), name); };

            Ref fromPlanes = Combine(kPlanesAlpha, result("RedChannel"), result("GreenChannel"),
                                     result("BlueChannel"), result("AlphaChannel"));
            ASSERT_TRUE(fromPlanes);
            EXPECT_EQ(ColourBytes(MadePixels(fromPlanes.get())), ColourBytes(pixels));
            ASSERT_NE(host->MaskOf(fromPlanes.get()), nullptr);
            EXPECT_EQ(MadePixels(host->MaskOf(fromPlanes.get())), GreyPixels(MaskLevels(maskPixels, depth)));

            Ref fromPictures = Combine(kPicturesAlpha, result("RedChannelPicture"), result("GreenChannelPicture"),
                                       result("BlueChannelPicture"), result("AlphaChannePicture"));
            ASSERT_TRUE(fromPictures);
            EXPECT_EQ(ColourBytes(MadePixels(fromPictures.get())), ColourBytes(pixels));
            EXPECT_EQ(host->MaskOf(fromPictures.get()), mask.get());
        }
    }
    EXPECT_EQ(ErrorWord(mixer.get()), 0);
}

}  // namespace
}  // namespace tarntest
