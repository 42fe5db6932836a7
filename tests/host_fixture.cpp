/*
 * Gives each test its own host and reduces calls into it to one-liners that report failures
 * themselves. SetUp builds, configures and loads the host, then notes how many objects are alive;
 * TearDown compares against that count and turns leftover locks and problems into failures. The
 * call wrappers fail the test with the host's error text but let it run on. The byte helpers copy
 * contents into vectors, so expected and actual bytes compare with a plain equality.
 */
#include "tests/host_fixture.h"

#include <cstring>
#include <filesystem>
#include <random>

namespace tarntest {

std::string PluginPath(const std::string& name) {
#if defined(_WIN32)
    const char* suffix = ".dll";
#else
    const char* suffix = ".so";
#endif
    return tarnhost::Utf8Of(tarnhost::PathOf(tarnhost::ExecutableFolder()) / (name + suffix));
}

void HostTest::SetUp() {
    host = std::make_unique<Host>();
    // Must come before LoadDefaults, so that a test's own settings already hold while the defaults
    // load.
    Configure(*host);
    std::string error;
    ASSERT_TRUE(host->LoadDefaults(tarnhost::ExecutableFolder(), &error)) << error;
    ASSERT_TRUE(host->Problems().empty()) << host->Problems().front();
    // Counted after loading, so objects that loading itself leaves alive are not taken for leaks.
    baselineObjects = host->LiveObjects();
}

void HostTest::TearDown() {
    if (!host) return;
    EXPECT_EQ(host->LiveObjects(), baselineObjects) << "objects left alive or freed twice";
    EXPECT_EQ(host->OpenLocks(), 0) << "picture locks left open";
    EXPECT_EQ(host->OpenGlobalLocks(), 0) << "packed pictures' blocks left locked";
    // A test that provokes problems on purpose has to call ClearProblems first, or each one fails
    // it here.
    for (const std::string& p : host->Problems()) ADD_FAILURE() << "host: " << p;
    host.reset();
}

Ref HostTest::New(const std::string& cls, const std::vector<Value>& args) {
    std::string error;
    REALobject o = host->New(cls, args, &error);
    EXPECT_NE(o, nullptr) << error;
    return Ref(*host, o);
}

Ref HostTest::CallObj(REALobject self, const std::string& name, const std::vector<Value>& args) {
    Value result;
    std::string error;
    EXPECT_TRUE(host->Call(self, name, args, &result, &error)) << error;
    return Ref(*host, result.object);
}

void HostTest::CallVoid(REALobject self, const std::string& name, const std::vector<Value>& args) {
    Value result;
    std::string error;
    EXPECT_TRUE(host->Call(self, name, args, &result, &error)) << error;
}

std::int32_t HostTest::IntProperty(REALobject self, const std::string& name) {
    Value v;
    std::string error;
    EXPECT_TRUE(host->GetProperty(self, name, &v, &error)) << error;
    return v.integer;
}

// Returns a bare pointer, where CallObj returns a Ref: nothing here releases the object.
REALobject HostTest::ObjProperty(REALobject self, const std::string& name) {
    Value v;
    std::string error;
    EXPECT_TRUE(host->GetProperty(self, name, &v, &error)) << error;
    return v.object;
}

// Pixels are tightly packed rows: 7x37 at depth 32 needs 28 * 37 = 1036 bytes. An empty vector
// leaves the contents as the host made them.
Ref HostTest::MakePicture(std::int32_t width, std::int32_t height, std::int32_t depth,
                          const std::vector<std::uint8_t>& pixels) {
    Ref pic(*host, host->NewPicture(width, height, depth));
    EXPECT_TRUE(pic) << "host cannot make a " << width << "x" << height << "x" << depth << " picture";
    if (!pic || pixels.empty()) return pic;
    const std::size_t row = static_cast<std::size_t>(width) * (depth / 8);
    // A wrong count is reported and nothing copied: the copy would read
    // past the vector.
    if (pixels.size() != row * static_cast<std::size_t>(height)) {
        ADD_FAILURE() << pixels.size() << " bytes for " << height << " rows of " << row;
        return pic;
    }
    EXPECT_TRUE(host->SetPixels(pic.get(), pixels.data()));
    return pic;
}

std::vector<std::uint8_t> HostTest::PixelsOf(REALobject picture) {
    std::vector<std::uint8_t> out;
    if (!host->GetPixels(picture, &out)) ADD_FAILURE() << "not a picture";
    return out;
}

// Returns three bytes of each pixel with the fourth left 0, and checks that the fourth bytes and
// any row padding are still as the host made them. For width 3 and stride 12, bytes 3, 7 and 11 of
// each row are checked.
std::vector<std::uint8_t> HostTest::MadePixels(REALobject picture) {
    tarnhost::PixelView v;
    if (!host->PixelsOf(picture, &v) || v.depth != 32) {
        ADD_FAILURE() << "not a 32-bit picture";
        return {};
    }
    // Offsets run through the whole buffer, padding included, hence y * stride + i and not y * row
    // + i.
    auto made = [&](std::size_t offset) { return host->strict.patternedContents ? tarnhost::FreshByte(offset) : 0; };
    const std::size_t row = static_cast<std::size_t>(v.width) * 4, stride = static_cast<std::size_t>(v.stride);
    std::vector<std::uint8_t> out(row * static_cast<std::size_t>(v.height));
    int changed = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(v.height); ++y) {
        const std::uint8_t* p = v.pixels + y * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            if (i < row && i % 4 != 3) {
                out[y * row + i] = p[i];
            } else if (p[i] != made(y * stride + i)) {
                // Only the first changed byte is reported, so an overwritten plane gives one
                // failure instead of thousands.
                if (changed++ == 0)
                    ADD_FAILURE() << "row " << y << " byte " << i << " is " << int{p[i]} << ", not "
                                  << int{made(y * stride + i)} << " as the host made it";
            }
        }
    }
    return out;
}

// The expected contents of an array nobody has written to: the host's pattern from offset 0, or
// zeros when the pattern is off.
std::vector<std::uint8_t> HostTest::NewArrayBytes(std::size_t n) const {
    std::vector<std::uint8_t> out(n, 0);
    if (host->strict.patternedContents)
        for (std::size_t i = 0; i < n; ++i) out[i] = tarnhost::FreshByte(i);
    return out;
}

std::vector<std::uint8_t> HostTest::ArrayBytes(REALobject array) {
    const std::uint8_t* p = host->ArrayData(array);
    const std::int32_t n = host->ArrayCount(array);
    // Null data or a negative count gives an empty vector, the same as an array of no elements.
    if (!p || n < 0) return {};
    return std::vector<std::uint8_t>(p, p + n);
}

std::vector<std::uint8_t> HostTest::ChannelBytes(REALobject channel) {
    // The Ref holds the array until ArrayBytes has copied it.
    Ref data = CallObj(channel, "GetData");
    return ArrayBytes(data.get());
}

std::int32_t HostTest::ErrorWord(REALobject filter) { return IntProperty(filter, "ErrorCode"); }

// Writes the field directly, not through a property. The data is looked up by the base class that
// declares it, so the filter must derive from that class.
void HostTest::SetErrorWord(REALobject filter, std::int32_t value) {
    const tarnhost::ClassInfo* base = host->FindClass("MPImageFilter");
    auto* d = static_cast<tarn::FilterBaseData*>(host->DataOf(filter, base));
    d->errorCode = value;
}

// One draw per byte, keeping the low 8 bits. The generator's sequence is fixed by the standard, so
// a seed repeats on every platform and a shorter run is a prefix of a longer one.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace tarntest
