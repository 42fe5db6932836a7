// Loading, version gates, registration records and missing host entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

// Plain copies of what a host recorded, so they stay valid after the host is gone. The three
// vectors run in parallel: index c means the same class in each.
struct LoadResult {
    std::vector<std::string> classes;   // names, in registration order
    std::vector<int> rowWords;
    // One list per class; a row that carries flags ends in a slash and their number.
    std::vector<std::vector<std::string>> declarations;
};

// Loads the channel and digest libraries into a fresh host with these settings.
LoadResult LoadWith(double version, const std::set<std::string>& omitted = {}) {
    // The version and the omitted entries are set before the first Load, because the libraries
    // look at them while they load.
    Host host;
    host.version = version;
    host.omittedEntries = omitted;
    std::string error;
    // The filter base goes first: the mixer's record names MPImageFilter as its superclass, and
    // the host refuses that record while the class is unknown.
    EXPECT_TRUE(host.Load(PluginPath("TarnFilterBase"), &error)) << error;
    EXPECT_TRUE(host.Load(PluginPath("TarnChannels"), &error)) << error;
    EXPECT_TRUE(host.Load(PluginPath("TarnMD5"), &error)) << error;
    // Any problem the host noted fails the calling test, so cases that expect no classes also
    // demand a load without complaints.
    for (const std::string& p : host.Problems()) ADD_FAILURE() << p;
    LoadResult r;
    // Starts at 1 to skip the filter base, which was loaded first; MPImageFilter therefore never
    // shows up in the result.
    for (std::size_t i = 1; i < host.Plugins().size(); ++i)
        for (const tarnhost::ClassInfo* c : host.Plugins()[i]->classes) {
            r.classes.push_back(c->name);
            r.rowWords.push_back(c->methodRowWords);
            std::vector<std::string> d;
            for (const auto& m : c->methods) {
                std::string row = m.declaration;
                // A declaration "Update()" with flags 4 becomes "Update()/4"; a row without flags
                // keeps the bare text.
                if (m.hasFlags) row.append("/").append(std::to_string(m.flags));
                d.push_back(row);
            }
            r.declarations.push_back(d);
        }
    return r;
}

// Compared as a whole vector, so the order counts too: the channels library loads before the
// digest library.
const std::vector<std::string> kAllClasses = {"ImageChannel", "ImageChannelMixer", "MD5", "HMAC_MD5"};

// LoadWith expects each Load to succeed, so below the gate a library still loads and merely
// registers no class.
TEST(VersionGate, RegistersFrom55AndNothingBelow) {
    EXPECT_EQ(LoadWith(5.5).classes, kAllClasses);
    EXPECT_EQ(LoadWith(10.0).classes, kAllClasses);
    EXPECT_TRUE(LoadWith(5.49).classes.empty());
    EXPECT_TRUE(LoadWith(0.0).classes.empty());
}

// Version 10.0 would pass the gate, so the empty result comes from the missing entry alone.
TEST(VersionGate, ResolverWithoutVersionEntryRegistersNothing) {
    EXPECT_TRUE(LoadWith(10.0, {"REALGetRBVersion"}).classes.empty());
}

TEST(VersionGate, ThreeWordRowsBelow59InTheSameOrder) {
    const LoadResult four = LoadWith(5.9);
    const LoadResult three = LoadWith(5.8);
    // Stops the test on a mismatch, since the loop below indexes the results by position in
    // kAllClasses.
    ASSERT_EQ(three.classes, kAllClasses);
    for (std::size_t c = 0; c < kAllClasses.size(); ++c) {
        EXPECT_EQ(four.rowWords[c], 4);
        EXPECT_EQ(three.rowWords[c], 3);
        ASSERT_EQ(four.declarations[c].size(), three.declarations[c].size());
        for (std::size_t m = 0; m < three.declarations[c].size(); ++m) {
            const std::string& withFlags = four.declarations[c][m];
            // Cutting at the last slash removes the flags, so "Update()/4" must equal "Update()".
            // A three-word row that still carried a flags suffix would fail here.
            EXPECT_EQ(withFlags.substr(0, withFlags.rfind('/')), three.declarations[c][m]);
        }
    }
}

TEST(MissingEntries, EveryOneLeftOutLoadsWithoutCrashing) {
    const char* entries[] = {
        "RegisterPluginVersion", "PluginRegisterClass", "pluginObjectType", "CreateInstance",
        "REALLockObject", "REALUnlockObject", "RuntimeArrayCreateSingleDimBoundedArray", "newPicture",
        "REALGetPictureMask", "PictureMaskSetter", "lockPictureDescription", "unlockPictureDescription",
        "REALBuildString",
    };
    for (const char* e : entries) {
        SCOPED_TRACE(e);
        const LoadResult r = LoadWith(10.0, {e});
        // Of these entries only this one is needed to register classes; leaving out another must
        // change neither the classes nor their order.
        if (std::string(e) == "PluginRegisterClass")
            EXPECT_TRUE(r.classes.empty());
        else
            EXPECT_EQ(r.classes, kAllClasses);
    }
}

// The entries a library calls without checks are fetched while it loads:
// the channels library's reference entries, the digest library's string
// entry.
TEST(Loading, UncheckedEntriesAreFetchedAtLoad) {
    Host host;
    std::string error;
    const tarnhost::PluginInfo* base = host.Load(PluginPath("TarnFilterBase"), &error);
    const tarnhost::PluginInfo* channels = host.Load(PluginPath("TarnChannels"), &error);
    const tarnhost::PluginInfo* digests = host.Load(PluginPath("TarnMD5"), &error);
    // Checked before the lambda reads through these pointers.
    ASSERT_TRUE(base && channels && digests) << error;
    auto asked = [](const tarnhost::PluginInfo* p, const char* name) {
        return std::find(p->entriesAtLoad.begin(), p->entriesAtLoad.end(), name) != p->entriesAtLoad.end();
    };
    EXPECT_TRUE(asked(channels, "REALLockObject"));
    EXPECT_TRUE(asked(channels, "REALUnlockObject"));
    EXPECT_TRUE(asked(digests, "REALBuildString"));
}

// A host without MPImageFilter: the channels library still hands over the
// mixer's record, which names it; the host cannot place the mixer under a
// class it does not know and refuses that record alone.  The other classes
// register and work, and no mixer can be made, so no method of it runs.
TEST(Loading, WithoutTheSuperclassOnlyTheMixerIsRefused) {
    Host host;
    std::string error;
    ASSERT_TRUE(host.Load(PluginPath("TarnChannels"), &error)) << error;
    ASSERT_TRUE(host.Load(PluginPath("TarnMD5"), &error)) << error;
    // An assertion rather than an expectation, because the next check reads element 0.
    ASSERT_EQ(host.Problems().size(), 1u);
    EXPECT_NE(host.Problems()[0].find("\"ImageChannelMixer\" refused: superclass \"MPImageFilter\" is not registered"),
              std::string::npos)
        << host.Problems()[0];
    // Here the walk covers every plug-in, as no filter base was loaded that would have to be
    // skipped.
    std::vector<std::string> classes;
    for (const auto& plugin : host.Plugins())
        for (const tarnhost::ClassInfo* c : plugin->classes) classes.push_back(c->name);
    EXPECT_EQ(classes, (std::vector<std::string>{"ImageChannel", "MD5", "HMAC_MD5"}));

    // Cleared so that any text found afterwards must come from the failed New.
    error.clear();
    EXPECT_EQ(host.New("ImageChannelMixer", {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
    {
        // The inner block ends the lifetime of these Refs before the problems are counted again,
        // so a complaint raised while they are destroyed would be counted.
        Ref channel(host, host.New("ImageChannel", {Value::Int(3), Value::Int(2)}, &error));
        ASSERT_TRUE(channel) << error;
        Value width;
        ASSERT_TRUE(host.GetProperty(channel.get(), "Width", &width, &error)) << error;
        EXPECT_EQ(width.integer, 3);
        Ref md5(host, host.New("MD5", {}, &error));
        Value digest;
        ASSERT_TRUE(host.Call(md5.get(), "Final", {}, &digest, &error)) << error;
        Ref hold(host, digest.object);
        EXPECT_EQ(host.StringValue(digest.object).size(), 16u);
    }
    // Still only the refusal from loading: neither the failed New nor the working calls added a
    // problem.
    EXPECT_EQ(host.Problems().size(), 1u);
}

TEST(Loading, BadPathsAreRefusedWithAMessage) {
    Host host;
    std::string error;
    EXPECT_FALSE(host.Load("/no/such/TarnChannels.so", &error));
    EXPECT_NE(error.find("no such"), std::string::npos) << error;
    error.clear();
    // This path names a text file, not a library, so it takes a different refusal from the missing
    // path above and must give a different message.
    EXPECT_FALSE(host.Load(std::string(TARN_SOURCE_DIR) + "/CMakeLists.txt", &error));
    EXPECT_NE(error.find("not a loadable library"), std::string::npos) << error;
}

// The offset the host writes into word 4 is the one every method uses.
class DataOffset : public HostTest, public ::testing::WithParamInterface<int> {
    // Counted in pointers, so the offset stays pointer-aligned: a parameter of 3 gives 24 bytes
    // with 8-byte pointers and 12 with 4-byte ones.
    void Configure(Host& h) override { h.instancePreamble = GetParam() * static_cast<tarn::Word>(sizeof(void*)); }
};

TEST_P(DataOffset, MethodsUseTheOffsetWrittenAtRegistration) {
    const tarnhost::ClassInfo* cls = host->FindClass("ImageChannel");
    ASSERT_TRUE(cls);
    // First the offset in the record itself is checked; the calls below then show that
    // constructors, property getters and methods find their data through it.
    EXPECT_EQ(cls->record->dataOffset, GetParam() * static_cast<tarn::Word>(sizeof(void*)));
    Ref channel = New("ImageChannel", {Value::Int(3), Value::Int(2)});
    EXPECT_EQ(IntProperty(channel.get(), "Width"), 3);
    EXPECT_EQ(IntProperty(channel.get(), "Height"), 2);
    // One byte per pixel: 3 times 2 gives 6.
    EXPECT_EQ(ChannelBytes(channel.get()).size(), 6u);
    Ref md5 = New("MD5");
    Value digest;
    ASSERT_TRUE(host->Call(md5.get(), "Final", {}, &digest, nullptr));
    Ref hold(*host, digest.object);
    // The length is passed explicitly because the sixth byte is zero, and a string built from the
    // bare literal would end there.
    EXPECT_EQ(host->StringValue(digest.object), std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16));
}

// Zero covers a host that puts nothing before the data; two different nonzero offsets show that no
// single value is built into the methods.
INSTANTIATE_TEST_SUITE_P(Preambles, DataOffset, ::testing::Values(0, 3, 9));

}  // namespace
}  // namespace tarntest
