// Where tarn-host's readers decode to in the host: a new host picture (and
// its mask) or a new ImageChannel plane, filled in place.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "picfile/sink.h"

namespace tarnhost {

// Bytes of a host picture of this size and depth (8, 24 or 32 bits), rows
// of whole 32-bit words: what kHostMaxPictureBytes (host/host.h) bounds.
std::uint64_t HostPictureBytes(std::int32_t width, std::int32_t height, int depth);

// The depth a BMP or PGM becomes as a host picture: 32 bits, as a PNG
// always does (grey as B = G = R, BGR with a fourth byte of 255), or the
// file's own (8 bits grey, 24 BGR, 32 BGRA), so that plug-ins see what the
// file holds.
enum class PictureDepth { k32, kFile };

// Makes the host's picture and has the reader fill it in place: a PNG,
// which has no depth a picture could copy, as a 32-bit picture; a BMP or
// PGM at `depth`.  With `alphaAsMask`, a found alpha
// becomes the picture's mask as well: an 8-bit picture of the levels, the
// same size.  Its first row in memory is the top row, as plug-ins take it
// whatever the bitmap's header says.
class HostPictureSink : public PictureSink {
public:
    HostPictureSink(Host& host, bool alphaAsMask, PictureDepth depth = PictureDepth::k32);
    bool Begin(const FoundPicture& found, RowsToFill* rows, std::string* why) override;
    bool Done(std::string* why) override;
    const FoundPicture& Found() const { return found_; }
    // The picture, with its mask if it has one; one reference.
    Ref Take() { return std::move(picture_); }

private:
    Host& host_;
    bool alphaAsMask_;
    PictureDepth depth_;
    Ref picture_, mask_;
    FoundPicture found_;
};


// Makes an ImageChannel of a grey file's size and has the reader fill its
// bytes in place.
class PlaneSink : public PictureSink {
public:
    explicit PlaneSink(Host& host) : host_(host) {}
    bool Begin(const FoundPicture& found, RowsToFill* rows, std::string* why) override;
    // The plane; one reference.
    Ref Take() { return std::move(channel_); }

private:
    Host& host_;
    Ref channel_;
};

}  // namespace tarnhost
