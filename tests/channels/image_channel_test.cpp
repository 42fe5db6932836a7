// ImageChannel: its sizes, its plane array and what holds that array, and
// channels made on memory the host did not clear.
#include <gtest/gtest.h>

#include "tests/host_fixture.h"

namespace tarntest {
namespace {

class ImageChannelTest : public HostTest {};

TEST_F(ImageChannelTest, ConstructorRaisesSizesBelowOne) {
    struct Case { int w, h, wantW, wantH; } cases[] = {{0, -5, 1, 1}, {3, 2, 3, 2}, {1, 1, 1, 1}, {-7, 4, 1, 4}};
    for (const Case& c : cases) {
        Ref ch = New("ImageChannel", {Value::Int(c.w), Value::Int(c.h)});
        EXPECT_EQ(IntProperty(ch.get(), "Width"), c.wantW);
        EXPECT_EQ(IntProperty(ch.get(), "Height"), c.wantH);
        Ref data = CallObj(ch.get(), "GetData");
        EXPECT_EQ(host->ArrayCount(data.get()), c.wantW * c.wantH) << "last index is width * height - 1";
    }
}

TEST_F(ImageChannelTest, GetDataGivesTheChannelsOwnArray) {
    Ref ch = New("ImageChannel", {Value::Int(3), Value::Int(2)});
    Ref a = CallObj(ch.get(), "GetData");
    Ref b = CallObj(ch.get(), "GetData");
    EXPECT_EQ(a.get(), b.get());
    host->ArrayData(a.get())[5] = 77;
    EXPECT_EQ(host->ArrayData(b.get())[5], 77);
    EXPECT_EQ(host->RefCount(a.get()), 3) << "the channel's own reference and one per GetData";
}

TEST_F(ImageChannelTest, ArrayOutlivesTheChannelWhileTheProgramHoldsIt) {
    Ref data;
    {
        Ref ch = New("ImageChannel", {Value::Int(2), Value::Int(2)});
        data = CallObj(ch.get(), "GetData");
    }
    EXPECT_TRUE(host->IsLive(data.get()));
    EXPECT_EQ(host->RefCount(data.get()), 1);
}

TEST_F(ImageChannelTest, PlanesThatCannotBeMadeLeaveAnEmptyChannel) {
    // Too large for a 32-bit last index, and an array the host refuses.
    Ref huge = New("ImageChannel", {Value::Int(65536), Value::Int(65536)});
    host->FailCall("RuntimeArrayCreateSingleDimBoundedArray", 1);
    Ref refused = New("ImageChannel", {Value::Int(4), Value::Int(4)});
    for (REALobject ch : {huge.get(), refused.get()}) {
        EXPECT_EQ(IntProperty(ch, "Width"), 0);
        EXPECT_EQ(IntProperty(ch, "Height"), 0);
        Ref data = CallObj(ch, "GetData");
        EXPECT_FALSE(data);
    }
}

// New instances hold whatever the host's memory held: a channel starts
// empty all the same, whether a program gives it its Constructor or not,
// and releases nothing it does not hold (the fixture notes any release of
// an unknown object).
TEST_F(ImageChannelTest, StartsEmptyOnUnclearedMemory) {
    ASSERT_TRUE(host->strict.unclearedInstances);
    const tarnhost::ClassInfo* cls = host->FindClass("ImageChannel");
    ASSERT_NE(cls, nullptr);
    for (int i = 0; i < 3; ++i) {
        Ref bare(*host, host->NewInstance(cls));
        EXPECT_EQ(IntProperty(bare.get(), "Width"), 0);
        EXPECT_EQ(IntProperty(bare.get(), "Height"), 0);
        Ref made = New("ImageChannel", {Value::Int(3), Value::Int(2)});
        EXPECT_EQ(ChannelBytes(made.get()).size(), 6u);
    }
}

TEST_F(ImageChannelTest, RunningTheConstructorAgainReplacesThePlane) {
    Ref ch = New("ImageChannel", {Value::Int(2), Value::Int(2)});
    CallVoid(ch.get(), "Constructor", {Value::Int(5), Value::Int(1)});
    EXPECT_EQ(IntProperty(ch.get(), "Width"), 5);
    EXPECT_EQ(ChannelBytes(ch.get()).size(), 5u);
}

}  // namespace
}  // namespace tarntest
