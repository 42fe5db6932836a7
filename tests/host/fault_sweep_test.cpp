// Every call a method makes to a host entry that can fail is made to fail,
// one at a time: the k-th such call for k = 1, 2, ... until a run makes no
// more.  After each run nothing may be left alive or locked, the error word
// must say what the failure was, and the same call without faults must then
// give the result it gives in a host that never failed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

// What one run of a scenario produced: its bytes, and the error word.
struct Outcome {
    std::string bytes;
    int error = 0;
    bool resultNil = false;  // methods that return a picture
};


}  // namespace

class FaultSweep : public HostTest, public ::testing::WithParamInterface<std::tuple<int, tarn::Word>> {
protected:
    void Configure(Host& h) override {
        h.pictures.kind = std::get<1>(GetParam());
        h.pictures.rowPadding = 8;
        h.runner.threads = 3;
    }

public:
    // The test fixture's helpers, for scenarios.
    using HostTest::CallObj;
    using HostTest::CallVoid;
    using HostTest::ChannelBytes;
    using HostTest::ErrorWord;
    using HostTest::MakePicture;
    using HostTest::New;
    using HostTest::ObjProperty;
    using HostTest::PixelsOf;
    using HostTest::SetErrorWord;
    Host& H() { return *host; }
};

namespace {

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Everything an extraction left in the mixer's eight properties.
std::string Results(FaultSweep& t, REALobject mixer) {
    static const char* names[] = {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel",
                                  "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture",
                                  "AlphaChannePicture"};
    std::string out;
    for (int i = 0; i < 8; ++i) {
        REALobject o = t.ObjProperty(mixer, names[i]);
        out += std::string(names[i]) + (o ? ":" : ":nil") + ";";
        if (o) out += i < 4 ? Bytes(t.ChannelBytes(o)) : Bytes(t.PixelsOf(o));
    }
    return out;
}

Outcome Picture(FaultSweep& t, REALobject mixer, Ref result) {
    Outcome o;
    o.error = t.ErrorWord(mixer);
    o.resultNil = !result;
    if (result) {
        o.bytes = Bytes(t.PixelsOf(result.get()));
        if (REALobject mask = t.H().MaskOf(result.get())) o.bytes += "mask:" + Bytes(t.PixelsOf(mask));
    }
    return o;
}

Ref Plane(FaultSweep& t, int w, int h, std::uint32_t seed) {
    Ref ch(t.H(), t.H().New("ImageChannel", {Value::Int(w), Value::Int(h)}));
    const auto bytes = RandomBytes(static_cast<std::size_t>(w * h), seed);
    Ref data = t.CallObj(ch.get(), "GetData");
    std::copy(bytes.begin(), bytes.end(), t.H().ArrayData(data.get()));
    return ch;
}

// A scenario prepares its fixtures without faults and gives back the one
// call under test; the fixtures go when that call is dropped.
using Action = std::function<Outcome()>;
struct Fixtures {
    Ref mixer, a, b, c, d, e;
};

Action Extract(FaultSweep& t, int maskDepth) {
    auto f = std::make_shared<Fixtures>();
    f->mixer = t.New("ImageChannelMixer");
    f->a = t.MakePicture(5, 4, 32, RandomBytes(80, 1));
    f->b = t.MakePicture(5, 4, maskDepth, RandomBytes(static_cast<std::size_t>(20 * maskDepth / 8), 2));
    t.H().SetMask(f->a.get(), f->b.get());
    return [&t, f] {
        t.SetErrorWord(f->mixer.get(), 0);
        t.CallVoid(f->mixer.get(), "ExtractChannels", {Value::Obj(f->a.get()), Value::Int(255)});
        Outcome o;
        o.error = t.ErrorWord(f->mixer.get());
        o.bytes = Results(t, f->mixer.get());
        return o;
    };
}

Action Combine(FaultSweep& t, bool pictures, bool alpha) {
    auto f = std::make_shared<Fixtures>();
    f->mixer = t.New("ImageChannelMixer");
    Ref* slots[] = {&f->a, &f->b, &f->c, &f->d};
    for (std::uint32_t i = 0; i < 4; ++i)
        *slots[i] = pictures ? t.MakePicture(3, 5, 32, RandomBytes(60, 7 + i)) : Plane(t, 3, 5, 3 + i);
    return [&t, f, alpha] {
        t.SetErrorWord(f->mixer.get(), 0);
        std::vector<Value> args = {Value::Obj(f->a.get()), Value::Obj(f->b.get()), Value::Obj(f->c.get())};
        if (alpha) args.push_back(Value::Obj(f->d.get()));
        Ref result = t.CallObj(f->mixer.get(), "CombineChannels", args);
        return Picture(t, f->mixer.get(), std::move(result));
    };
}

Action Channel(FaultSweep& t) {
    return [&t] {
        Ref ch(t.H(), t.H().New("ImageChannel", {Value::Int(3), Value::Int(2)}));
        Outcome o;
        o.resultNil = !ch;
        if (ch) o.bytes = std::to_string(t.ChannelBytes(ch.get()).size());
        return o;
    };
}

Action Digest(FaultSweep& t, std::string cls) {
    auto f = std::make_shared<Fixtures>();
    f->a = Ref(t.H(), t.H().NewString("key"));
    f->b = Ref(t.H(), t.H().NewString("The quick brown fox"));
    return [&t, f, cls] {
        std::vector<Value> args;
        if (cls == "HMAC_MD5") args.push_back(Value::Obj(f->a.get()));
        Ref d(t.H(), t.H().New(cls, args));
        t.CallVoid(d.get(), "Update", {Value::Obj(f->b.get())});
        Ref result = t.CallObj(d.get(), "Final");
        Outcome o;
        o.resultNil = !result;
        if (result) o.bytes = t.H().StringValue(result.get());
        return o;
    };
}

struct Scenario {
    const char* name;
    Action (*prepare)(FaultSweep&);
    // Error words a failure of this entry may leave (0: the method copes
    // without one).  A combination returns nil exactly when it sets one.
    std::map<std::string, std::set<int>> codes;
};

const std::set<int> kCopes = {0};
const std::set<int> kNewPicture = {3};
const std::map<std::string, std::set<int>> kExtractCodes = {
    {"lockPictureDescription", {0, 2, 3}},  // source 2, channel picture 3, mask 0
    {"newPicture", kNewPicture}, {"CreateInstance", kNewPicture},
    {"RuntimeArrayCreateSingleDimBoundedArray", kNewPicture},
    {"REALGetPictureMask", kCopes}, {"TarnHostConvertPicture", kCopes}};

const Scenario kScenarios[] = {
    {"ExtractWith32BitMask", [](FaultSweep& t) { return Extract(t, 32); }, kExtractCodes},
    {"ExtractWith8BitMask", [](FaultSweep& t) { return Extract(t, 8); }, kExtractCodes},
    {"CombinePlanes", [](FaultSweep& t) { return Combine(t, false, false); },
     {{"newPicture", kNewPicture}, {"lockPictureDescription", kNewPicture}}},
    {"CombinePlanesAlpha", [](FaultSweep& t) { return Combine(t, false, true); },
     {{"newPicture", kNewPicture}, {"lockPictureDescription", kNewPicture}}},
    {"CombinePictures", [](FaultSweep& t) { return Combine(t, true, false); },
     {{"newPicture", kNewPicture}, {"lockPictureDescription", {2, 3}}}},
    {"CombinePicturesAlpha", [](FaultSweep& t) { return Combine(t, true, true); },
     {{"newPicture", kNewPicture}, {"lockPictureDescription", {2, 3}}}},
    {"ImageChannelConstructor", Channel,
     {{"CreateInstance", kCopes}, {"RuntimeArrayCreateSingleDimBoundedArray", kCopes}}},
    {"MD5", [](FaultSweep& t) { return Digest(t, "MD5"); }, {{"REALBuildString", kCopes}}},
    {"HMAC_MD5", [](FaultSweep& t) { return Digest(t, "HMAC_MD5"); }, {{"REALBuildString", kCopes}}},
};

}  // namespace

TEST_P(FaultSweep, EveryFailingCallIsSurvived) {
    const Scenario& s = kScenarios[std::get<0>(GetParam())];
    const bool combines = std::string(s.name).rfind("Combine", 0) == 0;
    std::string reference;
    {
        Action act = s.prepare(*this);
        const Outcome o = act();
        ASSERT_EQ(o.error, 0);
        ASSERT_FALSE(o.resultNil);
        reference = o.bytes;
    }
    int injected = 0;
    for (int k = 1; k < 200; ++k) {
        SCOPED_TRACE(std::string("failing call ") + std::to_string(k));
        {
            Action act = s.prepare(*this);
            host->ClearFaults();
            host->FailAnyCall(k);
            const Outcome o = act();
            if (host->FaultsInjected() == 0) break;
            ++injected;
            const std::string entry = host->InjectedFaults().front();
            SCOPED_TRACE(entry + " failed");
            auto allowed = s.codes.find(entry);
            ASSERT_NE(allowed, s.codes.end()) << "a failure the method was not expected to meet";
            EXPECT_TRUE(allowed->second.count(o.error)) << "error word " << o.error;
            if (combines) {
                EXPECT_EQ(o.resultNil, o.error != 0);
            }
            EXPECT_EQ(host->OpenLocks(), 0);
            host->ClearFaults();
            EXPECT_EQ(act().bytes, reference) << "the same call without the fault";
        }
        // The fixtures and whatever the calls made have all gone.
        EXPECT_EQ(host->LiveObjects(), baselineObjects) << "objects leaked or freed twice";
        for (const std::string& p : host->Problems()) ADD_FAILURE() << p;
        host->ClearProblems();
    }
    EXPECT_GT(injected, 0) << "no call could be made to fail";
}

INSTANTIATE_TEST_SUITE_P(
    AllPaths, FaultSweep,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                       ::testing::Values(tarn::kPictureKindSection, tarn::kPictureKindPacked)),
    [](const ::testing::TestParamInfo<std::tuple<int, tarn::Word>>& param) {
        return std::string(kScenarios[std::get<0>(param.param)].name) +
               (std::get<1>(param.param) == tarn::kPictureKindSection ? "_Section" : "_Packed");
    });

// Each host entry left out of the resolver in turn, on each path: the
// methods must not crash, and where the counts can balance they do.
const char* const kEntries[] = {
    "CreateInstance", "REALLockObject", "REALUnlockObject", "RuntimeArrayCreateSingleDimBoundedArray",
    "newPicture", "REALGetPictureMask", "PictureMaskSetter", "lockPictureDescription",
    "unlockPictureDescription", "REALBuildString", "TarnHostConvertPicture",
};

class MissingEntry : public FaultSweep {
protected:
    void Configure(Host& h) override { h.pictures.kind = tarn::kPictureKindSection; }
};

TEST_P(MissingEntry, MethodsSurviveWithoutIt) {
    const Scenario& s = kScenarios[std::get<0>(GetParam())];
    const std::string entry = kEntries[std::get<1>(GetParam())];
    // Without the reference or lock entries the counts cannot balance: a
    // lock the host never took is still undone, a reference never added
    // is still dropped.
    const bool counts = entry == "REALLockObject" || entry == "REALUnlockObject" ||
                        entry == "lockPictureDescription" || entry == "unlockPictureDescription";
    {
        Action act = s.prepare(*this);
        // Entries a method has not used yet are fetched on first use: leave
        // this one out from now on.
        host->omittedEntries = {entry};
        act();
        act();
        host->omittedEntries.clear();
    }
    if (counts) {
        // The host has already told of the imbalance; it is not ours to fix.
        host->ClearProblems();
        host.reset();
        return;
    }
    EXPECT_EQ(host->OpenLocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllPaths, MissingEntry,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                       ::testing::Range(tarn::Word{0}, static_cast<tarn::Word>(std::size(kEntries)))),
    [](const ::testing::TestParamInfo<std::tuple<int, tarn::Word>>& param) {
        return std::string(kScenarios[std::get<0>(param.param)].name) + "_" + kEntries[std::get<1>(param.param)];
    });

// Loading and registration with each of their calls failing in turn.
TEST(FaultSweepLoading, EveryFailingCallDuringLoadIsSurvived) {
    for (int k = 1; k < 50; ++k) {
        SCOPED_TRACE(std::string("failing call ") + std::to_string(k));
        Host host;
        host.FailAnyCall(k);
        std::string error;
        ASSERT_TRUE(host.Load(PluginPath("TarnFilterBase"), &error)) << error;
        ASSERT_TRUE(host.Load(PluginPath("TarnChannels"), &error)) << error;
        ASSERT_TRUE(host.Load(PluginPath("TarnMD5"), &error)) << error;
        // A superclass that failed to register takes its subclasses with it;
        // the host says so, and nothing else may go wrong.
        for (const std::string& p : host.Problems())
            if (p.find("superclass \"MPImageFilter\" is not registered") == std::string::npos) ADD_FAILURE() << p;
        host.ClearProblems();
        if (host.FaultsInjected() == 0) break;
        // Whatever was registered works: a channel can be made and used,
        // or, with the class reference lost, planes cannot be made at all.
        host.ClearFaults();
        if (host.FindClass("ImageChannelMixer") && host.FindClass("ImageChannel")) {
            Ref mixer(host, host.New("ImageChannelMixer", {}));
            Ref source(host, host.NewPicture(2, 2, 32));
            Value ignored;
            EXPECT_TRUE(host.Call(mixer.get(), "ExtractChannels", {Value::Obj(source.get()), Value::Int(7)},
                                  &ignored, &error));
        }
        if (host.FindClass("MD5")) {
            Ref md5(host, host.New("MD5", {}));
            Value digest;
            EXPECT_TRUE(host.Call(md5.get(), "Final", {}, &digest, &error));
            Ref d(host, digest.object);
            EXPECT_EQ(host.StringValue(d.get()).size(), 16u);
        }
        EXPECT_EQ(host.OpenLocks(), 0);
        for (const std::string& p : host.Problems()) ADD_FAILURE() << p;
    }
}

}  // namespace tarntest
