/*
 * Supplies the memory that a picture reader decodes into, taken from objects the host makes. Begin
 * checks the found picture, creates the host object and describes its rows in RowsToFill, so
 * pixels land there without a copy in between. HostPictureSink can add a second, 8-bit picture for
 * the alpha, which Done joins to the first after the rows are filled. PlaneSink instead fills the
 * data of a single ImageChannel.
 */
#include "cli/host_sinks.h"

#include "picfile/picture_memory.h"

namespace tarnhost {
namespace {

std::string SizeText(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The host's picture of this size and depth, its rows top row first;
// `what` leads the reason when it is not the picture itself.
bool MakePicture(Host& host, const char* what, std::int32_t width, std::int32_t height, int depth, Ref* out,
                 PixelView* view, std::string* error) {
    // Worked out in 64 bits and compared with the host's limit first, so an oversized picture gets
    // a message with its byte count and never reaches ReservePicture or the host.
    const std::uint64_t bytes = HostPictureBytes(width, height, depth);
    if (bytes > static_cast<std::uint64_t>(kHostMaxPictureBytes)) {
        *error = std::string(what) + "a " + SizeText(width, height) + " picture of " + std::to_string(depth) +
                 " bits needs " + std::to_string(bytes) + " bytes; the host makes pictures of at most 2^30";
        return false;
    }
    ReservePicture(width, height, bytes);
    Ref picture(host, host.NewPictureToFill(width, height, depth));
    if (!picture || !host.PixelsOf(picture.get(), view) || !view->pixels) {
        *error = std::string(what) + "the host cannot make a " + SizeText(width, height) + " picture of " +
                 std::to_string(depth) + " bits";
        return false;
    }
    *out = std::move(picture);
    return true;
}


}  // namespace

std::uint64_t HostPictureBytes(std::int32_t width, std::int32_t height, int depth) {
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes a row.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(depth) + 31) / 32 * 4;
    return stride * static_cast<std::uint64_t>(height);
}

HostPictureSink::HostPictureSink(Host& host, bool alphaAsMask, PictureDepth depth)
    : host_(host), alphaAsMask_(alphaAsMask), depth_(depth) {}

bool HostPictureSink::Begin(const FoundPicture& found, RowsToFill* rows, std::string* error) {
    found_ = found;
    // A PNG is always given 32 bits, whatever depth_ says; another format under kFile keeps its
    // own depth, so one channel gives 8 bits and three give 24.
    const bool ownDepth = found.format != SourceFormat::Png && depth_ == PictureDepth::kFile;
    const int depth = ownDepth ? found.channels * 8 : 32;
    PixelView view;
    if (!MakePicture(host_, "", found.width, found.height, depth, &picture_, &view, error))
        return false;
    *rows = RowsToFill{};
    rows->first = view.pixels;
    rows->stride = view.stride;
    rows->channels = depth / 8;
    if (alphaAsMask_ && found.alpha) {
        PixelView maskView;
        if (!MakePicture(host_, "its alpha: ", found.width, found.height, 8, &mask_, &maskView, error)) {
            // The colour picture already exists here; dropping it keeps a failed Begin from
            // leaving a picture without its mask.
            picture_.reset();
            return false;
        }
        rows->alphaFirst = maskView.pixels;
        rows->alphaStride = maskView.stride;
    }
    return true;
}

bool HostPictureSink::Done(std::string*) {
    // mask_ is set only if alpha was both wanted and found. It must be attached before the reset
    // gives up the sink's reference.
    if (mask_) host_.SetMask(picture_.get(), mask_.get());
    mask_.reset();
    return true;
}


bool PlaneSink::Begin(const FoundPicture& found, RowsToFill* rows, std::string* error) {
    if (found.channels != 1) {
        *error = "a plane must be a grey picture (PGM or grey BMP), not one of " +
                 std::to_string(found.channels) + " channels";
        return false;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(found.width) * static_cast<std::uint64_t>(found.height);
    ReservePicture(found.width, found.height, bytes);
    std::string why;
    Ref channel(host_, host_.New("ImageChannel", {Value::Int(found.width), Value::Int(found.height)}, &why));
    Value data;
    if (!channel || !host_.Call(channel.get(), "GetData", {}, &data, &why)) {
        *error = why;
        return false;
    }
    Ref array(host_, data.object);
    // The rows are described as width bytes apart with no padding, so the array must hold exactly
    // width * height bytes; a shorter one would be written past its end.
    if (host_.ArrayCount(array.get()) != static_cast<std::int64_t>(bytes)) {
        *error = "the host cannot make a plane of " + std::to_string(found.width) + " x " +
                 std::to_string(found.height);
        return false;
    }
    *rows = RowsToFill{};
    rows->first = host_.ArrayData(array.get());
    rows->stride = found.width;
    rows->channels = 1;
    // Kept only after every check has passed, so a failed Begin leaves channel_ as it was.
    channel_ = std::move(channel);
    return true;
}

}  // namespace tarnhost
