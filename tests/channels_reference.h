// What the channel tests share: the picture forms every test runs on, a
// fixture that makes the host use one, and plain reference loops that say
// what the mixer's results must be, written from the pixel layout (byte 0
// blue, 1 green, 2 red) rather than from the plug-in's code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host_fixture.h"

namespace tarntest {

using Bytes = std::vector<std::uint8_t>;

// How the host makes every picture of a test, the plug-in's new ones too.
struct PictureForm {
    const char* name;
    tarn::Word kind;          // DIB section or packed global block
    std::int32_t rowPadding;  // packed only: extra bytes at each row end
};

inline const PictureForm kPictureForms[] = {
    {"Section",          tarn::kPictureKindSection, 0},
    {"Packed",           tarn::kPictureKindPacked,  0},
    {"PackedPadded",     tarn::kPictureKindPacked,  12},
    {"PackedOddPadding", tarn::kPictureKindPacked,  3},  // rows not even DWORD-aligned
};

// Failure messages name the form instead of dumping its bytes.
inline void PrintTo(const PictureForm& form, std::ostream* os) { *os << form.name; }

inline std::string FormName(const ::testing::TestParamInfo<PictureForm>& info) { return info.param.name; }

class ChannelsTest : public HostTest, public ::testing::WithParamInterface<PictureForm> {
protected:
    void Configure(Host& h) override {
        h.pictures.kind = GetParam().kind;
        h.pictures.rowPadding = GetParam().rowPadding;
    }

    Ref NewMixer() { return New("ImageChannelMixer"); }

    // The row runner in a mixer's superclass data; null is a superclass
    // without one.
    tarn::RowRunnerFn& RunnerOf(REALobject mixer) {
        return static_cast<tarn::FilterBaseData*>(host->DataOf(mixer, host->FindClass("MPImageFilter")))->runner;
    }

    // A plane holding these bytes.
    Ref MakeChannel(std::int32_t width, std::int32_t height, const Bytes& bytes) {
        Ref channel = New("ImageChannel", {Value::Int(width), Value::Int(height)});
        Ref data = CallObj(channel.get(), "GetData");
        EXPECT_EQ(host->ArrayCount(data.get()), static_cast<std::int32_t>(bytes.size()));
        if (host->ArrayCount(data.get()) == static_cast<std::int32_t>(bytes.size()) && !bytes.empty())
            std::copy(bytes.begin(), bytes.end(), host->ArrayData(data.get()));
        return channel;
    }
};

// Every fourth byte from `offset` on: one channel of 32-bit pixels.
inline Bytes ChannelOf(const Bytes& bgra, int offset) {
    Bytes out;
    for (std::size_t i = static_cast<std::size_t>(offset); i < bgra.size(); i += 4) out.push_back(bgra[i]);
    return out;
}

// A grey channel picture as the mixer makes it: bytes 0 to 2 the level,
// byte 3 as the host made it (0).
inline Bytes GreyPixels(const Bytes& levels, std::uint8_t spare = 0) {
    Bytes out;
    for (std::uint8_t v : levels) out.insert(out.end(), {v, v, v, spare});
    return out;
}

// A mask's levels: byte 1 of its pixels in 32-bit form (an 8-bit mask is
// its own level, a 24-bit one its green byte).
inline Bytes MaskLevels(const Bytes& pixels, int depth) {
    if (depth == 8) return pixels;
    const std::size_t step = static_cast<std::size_t>(depth / 8);
    Bytes out;
    for (std::size_t i = 1; i < pixels.size(); i += step) out.push_back(pixels[i]);
    return out;
}

// The pixels CombineChannels builds: byte 2 red, 1 green, 0 blue, byte 3 as
// the host made it (0).
inline Bytes Interleave(const Bytes& red, const Bytes& green, const Bytes& blue) {
    Bytes out;
    for (std::size_t i = 0; i < red.size(); ++i) out.insert(out.end(), {blue[i], green[i], red[i], 0});
    return out;
}

// Bytes 0 to 2 of each pixel, for comparing pictures whose byte 3 is not
// the mixer's.
inline Bytes ColourBytes(const Bytes& bgra) {
    Bytes out;
    for (std::size_t i = 0; i < bgra.size(); ++i)
        if (i % 4 != 3) out.push_back(bgra[i]);
    return out;
}

// Runner settings that split the same job differently.
struct RowSplit {
    const char* name;
    int threads;    // kNoRunner: the superclass has no runner, the mixer runs the rows
    int chunkRows;
};

inline constexpr int kNoRunner = -1;

inline const RowSplit kRowSplits[] = {
    {"one range",               1,  0},
    {"uneven ranges",           4,  0},
    {"more threads than rows",  64, 0},
    {"one row per range",       3,  1},
    {"ranges of five rows",     2,  5},
    {"no runner in the superclass", kNoRunner, 0},
};

}  // namespace tarntest
