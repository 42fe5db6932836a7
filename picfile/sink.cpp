/*
 * Lets a reader decode straight into an Image held privately here: Begin checks the size and sets
 * the memory aside, the reader fills the rows, and Done moves the result to the caller, whose
 * Image stays untouched if reading fails.
 */
#include "picfile/sink.h"

#include "picfile/picture_memory.h"
#include "picfile/pixels.h"

namespace tarnhost {
namespace {

std::string SizeText(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

ImageSink::ImageSink(Image* out, bool bgra) : out_(out), bgra_(bgra) {}
ImageSink::~ImageSink() = default;

bool ImageSink::Begin(const FoundPicture& found, RowsToFill* rows, std::string* why) {
    found_ = found;
    const int channels = bgra_ ? 4 : found.channels;
    // Widened to 64 bits before multiplying: 65535 x 65535 x 4 is 17179344900, which 32 bits
    // cannot hold.
    const std::uint64_t bytes = static_cast<std::uint64_t>(found.width) * static_cast<std::uint64_t>(found.height) *
                                static_cast<std::uint64_t>(channels);
    if (bytes > kMaxImageBytes) {
        *why = "picture of " + SizeText(found.width, found.height) + " pixels needs more than 2^31 bytes";
        return false;
    }
    ReservePicture(found.width, found.height, bytes);
    image_ = std::make_unique<Image>();
    image_->width = found.width;
    image_->height = found.height;
    image_->channels = channels;
    image_->format = found.format;
    try {
        image_->pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        throw PictureMemoryError(found.width, found.height);
    }
    *rows = RowsToFill{};
    rows->first = image_->pixels.data();
    rows->stride = static_cast<std::ptrdiff_t>(found.width) * channels;
    rows->channels = channels;
    return true;
}

// Needs a Begin that returned true first: image_ is null before that and again once Done has moved
// it out.
bool ImageSink::Done(std::string*) {
    *out_ = std::move(*image_);
    image_.reset();
    return true;
}

}  // namespace tarnhost
