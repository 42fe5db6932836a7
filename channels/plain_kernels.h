// Kernel sets, and the plain one: what the row walkers of row_walkers.h do
// to the pixels of a run.
//
// A kernel set is a struct with one member struct per kind of run:
//
//   Planes        source pixels into the red, green and blue planes (each
//                 pointer may be null: that plane is not written)
//   Alpha         byte 1 of mask pixels into the alpha plane
//   Grey          source pixels into grey pictures (each may be null)
//   Combine       red, green and blue plane bytes into result pixels
//   CombineAlpha  the same, and alpha plane bytes into mask pixels
//   Pictures      byte 2 of pixels of three sources into result pixels
//
// Each kind gives kBlock and kStep, in pixels (4 bytes in a picture, 1 in
// a plane), and Block, the kernel for kBlock pixels from the pointers it is
// given on.  Where kStep is smaller than kBlock it also gives Step, the
// kernel for kStep pixels, which the walkers use for what is left of a run
// after its blocks; a step divides its block.  Pointers are to the first pixel of the block or
// step in every picture and plane; a kernel writes bytes 0 to 2 of a
// picture's pixels and leaves byte 3 as it was.
//
// The plain set does one pixel at a time in plain byte code.  It is what a
// processor without SSE2 runs, the reference every faster set is tested
// against byte for byte, and what the faster sets' runs shorter than a step
// are done with: the one place the byte mapping is written.
//
// Internal linkage throughout: this file is included by the file of every
// instruction level, and no copy of a function built for one level may
// stand in for another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/worker_set.h"

namespace tarn {
namespace {

using Index = std::ptrdiff_t;
using Byte = std::uint8_t;

// A kind's kernel for kStep pixels: its own Step, or its Block where a
// step is a whole block.
template <class Kind, class... Args>
inline void StepKernel(Args... args) noexcept {
    if constexpr (Kind::kStep < Kind::kBlock) Kind::Step(args...);
    else Kind::Block(args...);
}

struct OnePixel {
    static constexpr Index kBlock = 1, kStep = 1;
};

struct PlainKernels {
    struct Planes : OnePixel {
        static void Block(const Byte* s, Byte* red, Byte* green, Byte* blue) noexcept {
            if (red) *red = s[2];
            if (green) *green = s[1];
            if (blue) *blue = s[0];
        }
    };

    // Byte 1 of each mask pixel is its level.
    struct Alpha : OnePixel {
        static void Block(const Byte* m, Byte* alpha) noexcept { *alpha = m[1]; }
    };

    // Bytes 0 to 2 of a grey pixel = the source's red, green or blue byte.
    struct Grey : OnePixel {
        static void Block(const Byte* s, Byte* red, Byte* green, Byte* blue) noexcept {
            if (red) red[0] = red[1] = red[2] = s[2];
            if (green) green[0] = green[1] = green[2] = s[1];
            if (blue) blue[0] = blue[1] = blue[2] = s[0];
        }
    };

    struct Combine : OnePixel {
        static void Block(const Byte* red, const Byte* green, const Byte* blue, Byte* d) noexcept {
            d[2] = *red;
            d[1] = *green;
            d[0] = *blue;
        }
    };

    // The mask's level in bytes 0 to 2.
    struct CombineAlpha : OnePixel {
        static void Block(const Byte* red, const Byte* green, const Byte* blue, const Byte* alpha, Byte* d,
                          Byte* m) noexcept {
            Combine::Block(red, green, blue, d);
            m[0] = m[1] = m[2] = *alpha;
        }
    };

    // Byte 2 of every source: a grey source gives its level, a coloured one
    // its red.
    struct Pictures : OnePixel {
        static void Block(const Byte* red, const Byte* green, const Byte* blue, Byte* d) noexcept {
            d[2] = red[2];
            d[1] = green[2];
            d[0] = blue[2];
        }
    };
};

}  // namespace
}  // namespace tarn
