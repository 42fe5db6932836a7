/*
 * Gives a picture reader memory to fill: Begin checks the size found, sets the pixels aside and
 * hands back the first row, the stride and the channels; once the rows are filled, Done completes
 * the result. One sink collects into an Image, the other into a picture made by the host, with a
 * second one for the alpha when asked. Done relies on what a successful Begin left in the members.
 */
#include "cli/picture_sink.h"

#include "cli/files.h"
#include "cli/picture_memory.h"
#include "cli/pixels.h"

namespace tarnhost {
namespace {

std::string SizeText(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The host's picture of this size and depth, its rows top row first.
bool MakePicture(Host& host, const std::string& path, std::int32_t width, std::int32_t height, int depth,
                 Ref* out, PixelView* view, std::string* error) {
    const std::uint64_t bytes = HostPictureBytes(width, height, depth);
    if (bytes > static_cast<std::uint64_t>(kHostMaxPictureBytes)) {
        *error = path + ": a " + SizeText(width, height) + " picture of " + std::to_string(depth) + " bits needs " +
                 std::to_string(bytes) + " bytes; the host makes pictures of at most 2^30";
        return false;
    }
    // Comes after the host's own bound: a picture over that is a returned error, one over the
    // user's limit an exception.
    ReservePicture(path, width, height, bytes);
    Ref picture(host, host.NewPictureToFill(width, height, depth));
    if (!picture || !host.PixelsOf(picture.get(), view) || !view->pixels) {
        *error = path + ": the host cannot make a " + SizeText(width, height) + " picture of " +
                 std::to_string(depth) + " bits";
        return false;
    }
    *out = std::move(picture);
    return true;
}


}  // namespace

ImageSink::ImageSink(Image* out, bool bgra) : out_(out), bgra_(bgra) {}
ImageSink::~ImageSink() = default;

bool ImageSink::Begin(const std::string& path, const FoundPicture& found, RowsToFill* rows, std::string* error) {
    found_ = found;
    const int channels = bgra_ ? 4 : found.channels;
    // Multiplied in 64 bits: 65535 x 65535 x 4 is 17179344900, more than 32 bits hold.
    const std::uint64_t bytes = static_cast<std::uint64_t>(found.width) * static_cast<std::uint64_t>(found.height) *
                                static_cast<std::uint64_t>(channels);
    if (bytes > kMaxImageBytes) {
        *error = path + ": picture of " + SizeText(found.width, found.height) + " pixels needs more than 2^31 bytes";
        return false;
    }
    ReservePicture(path, found.width, found.height, bytes);
    // Filled apart from *out_, which changes only in Done, so a read that fails midway leaves the
    // caller's image alone.
    image_ = std::make_unique<Image>();
    image_->width = found.width;
    image_->height = found.height;
    image_->channels = channels;
    image_->format = found.format;
    try {
        image_->pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        // Thrown again as the kind that carries the file and size, which a plain bad_alloc lacks.
        throw PictureMemoryError(path, found.width, found.height);
    }
    *rows = RowsToFill{};
    rows->first = image_->pixels.data();
    rows->stride = static_cast<std::ptrdiff_t>(found.width) * channels;
    rows->channels = channels;
    return true;
}

bool ImageSink::Done(std::string*) {
    *out_ = std::move(*image_);
    image_.reset();
    return true;
}

HostPictureSink::HostPictureSink(Host& host, bool alphaAsMask) : host_(host), alphaAsMask_(alphaAsMask) {}

bool HostPictureSink::Begin(const std::string& path, const FoundPicture& found, RowsToFill* rows,
                            std::string* error) {
    found_ = found;
    // A PNG gets 32 bits even when grey, so its reader is told 4 channels; other formats keep
    // their own, 3 channels giving 24 bits.
    const int depth = found.format == SourceFormat::Png ? 32 : found.channels * 8;
    PixelView view;
    if (!MakePicture(host_, path, found.width, found.height, depth, &picture_, &view, error))
        return false;
    *rows = RowsToFill{};
    rows->first = view.pixels;
    rows->stride = view.stride;
    rows->channels = depth / 8;
    if (alphaAsMask_ && found.alpha) {
        PixelView maskView;
        if (!MakePicture(host_, path + " (its alpha)", found.width, found.height, 8, &mask_, &maskView, error)) {
            // The colour picture was already made; it is let go so that a failed Begin leaves
            // neither.
            picture_.reset();
            return false;
        }
        rows->alphaFirst = maskView.pixels;
        rows->alphaStride = maskView.stride;
    }
    return true;
}

// The mask is attached only now, when its rows have been filled; picture_ stays held by the sink.
bool HostPictureSink::Done(std::string*) {
    if (mask_) host_.SetMask(picture_.get(), mask_.get());
    mask_.reset();
    return true;
}

}  // namespace tarnhost
