// Where a picture reader puts what it decodes.  A reader parses a file's
// headers, tells its sink the real size (Begin) before any pixel memory is
// set aside, and decodes the rows straight into the memory the sink gives
// back: a picture of the caller's (a host picture, a plane) or an Image.  No reader
// keeps a picture of its own.
//
// The order of calls, for every reader:
//   Begin once, with the size the file really has (checked against the
//     file first: a size the data cannot fill is refused before Begin);
//     false refuses the picture, and the reader returns false at once with
//     the sink's reason;
//   then the rows, each filled completely, in any order;
//   Done once, after the last row, only when every row was filled; the
//     reader returns what Done returns.
// A reader that fails after Begin returns false without calling Done; the
// sink's owner drops what the sink made.  Begin may throw std::bad_alloc,
// as ReservePicture (picfile/picture_memory.h) does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "picfile/pixels.h"

namespace tarnhost {

// Where the rows go: row y (0 the top) starts at first + y * stride.
struct RowsToFill {
    std::uint8_t* first = nullptr;
    std::ptrdiff_t stride = 0;
    // Bytes of each pixel in the rows: the found channels, or 4 for any:
    // grey as B = G = R, byte 3 the alpha when there is one, else 255.
    int channels = 0;
    // Not null: each pixel's alpha (255 without one) as well, one byte a
    // pixel, row y at alphaFirst + y * alphaStride.
    std::uint8_t* alphaFirst = nullptr;
    std::ptrdiff_t alphaStride = 0;

    std::uint8_t* Row(std::int32_t y) const { return first + static_cast<std::ptrdiff_t>(y) * stride; }
    std::uint8_t* AlphaRow(std::int32_t y) const { return alphaFirst + static_cast<std::ptrdiff_t>(y) * alphaStride; }
};

class PictureSink {
public:
    virtual ~PictureSink() = default;
    // Checks the limits of where the picture goes, sets its memory aside and
    // says where the rows go.  False with *why (the reason, without the
    // file's name: the reader's caller names it) to refuse.
    virtual bool Begin(const FoundPicture& found, RowsToFill* rows, std::string* why) = 0;
    virtual bool Done(std::string* why) {
        (void)why;
        return true;
    }
};


// Fills an Image, top row first, rows packed: of the found channels, or of
// 4 (BGRA) when `bgra`.  *out is replaced only by Done.
class ImageSink : public PictureSink {
public:
    explicit ImageSink(Image* out, bool bgra = false);
    ~ImageSink() override;
    bool Begin(const FoundPicture& found, RowsToFill* rows, std::string* why) override;
    bool Done(std::string* why) override;
    const FoundPicture& Found() const { return found_; }

private:
    Image* out_;
    bool bgra_;
    std::unique_ptr<Image> image_;
    FoundPicture found_;
};

}  // namespace tarnhost
