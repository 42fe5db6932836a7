// What the PNG decoder compiled in stb_impl.cpp may set aside.
#pragma once

#include <cstddef>

namespace tarnhost {

// While one is alive, each block the decoder allocates on this thread may
// be at most `maxBlock` bytes; a bigger request fails, the decoder gives up,
// and Exceeded() tells that this was why.  The decoder inflates the
// compressed pixels into a buffer it doubles as often as the data asks,
// whatever size the picture declares, so without a bound a small file of
// well-compressed junk could make it set aside gigabytes.
class PngDecoderBudget {
public:
    explicit PngDecoderBudget(std::size_t maxBlock);
    ~PngDecoderBudget();
    PngDecoderBudget(const PngDecoderBudget&) = delete;
    PngDecoderBudget& operator=(const PngDecoderBudget&) = delete;

    bool Exceeded() const;
};

}  // namespace tarnhost
