// The PNG writer: pictures of 8-bit grey, RGB or RGBA written as the rows
// come, a band at a time, on every core.  The scan lines are cut into
// pieces of about a megabyte; each piece is filtered (the filter of each
// line chosen as libpng chooses it: the least sum of the filtered bytes
// taken as signed) and deflated on a thread of its own, with the last
// 32 KiB of the piece before as its dictionary, and the pieces are joined
// in order into one zlib stream in IDAT chunks.  The file is the same
// whatever the bands and however many threads could be had.  Memory: a
// few pieces for each core, whatever the picture's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picfile/pixels.h"

namespace tarnhost {

struct PngFilterLoops;

// The filter loops the writer runs: the last of those this processor runs.
const PngFilterLoops& ChosenPngFilterLoops();
// Every set this build has that this processor runs, plain first.
std::vector<const PngFilterLoops*> PngFilterLoopsOfThisProcessor();

// For tests: pieces of this many scan-line bytes at least from the next
// Begin on (0: the usual megabyte), so that small pictures have many.
void SetPngPieceBytes(std::size_t bytes);

class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Writes the signature and the header of a width x height picture
    // (1 to 65535 each) of `fileChannels` channels (1 grey, 3 RGB, 4 RGBA)
    // onto `out`, to be deflated at zlib's `level` (0 to 9).
    bool Begin(std::FILE* out, std::int32_t width, std::int32_t height, int fileChannels, int level,
               std::string* why);
    // The next rows, top first, any number of them (byte 0 blue of 3- and
    // 4-channel pixels; the alpha of an RGBA file from byte 3, or from
    // byte 0 of `alpha`'s pixels when it is given).  The rows need to last
    // only until Add returns.
    bool Add(const PixelRows& rows, const PixelRows* alpha, std::string* why);
    // Writes what is left, once every row has been added.  Writes are
    // checked by the caller through ferror.
    bool Finish(std::string* why);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tarnhost
