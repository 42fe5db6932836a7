/*
 * Keeps one byte limit for the whole program and reports a picture above it through the same
 * exception family as exhausted memory.
 */
#include "picfile/picture_memory.h"


namespace tarnhost {

namespace {
std::uint64_t gLimit = ~std::uint64_t{0};
}  // namespace

void SetPictureByteLimit(std::uint64_t bytes) { gLimit = bytes; }

PictureMemoryError::PictureMemoryError(std::int32_t width, std::int32_t height)
    : message_("not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
               " picture") {}

void ReservePicture(std::int32_t width, std::int32_t height, std::uint64_t bytes) {
    // Strictly greater, so a picture of exactly the limit passes; sizes are not summed across
    // calls.
    if (bytes > gLimit) throw PictureMemoryError(width, height);
}

std::string NotEnoughMemory(const std::bad_alloc& cause) {
    // Tells a sized picture error from a plain bad_alloc caught by its base.
    if (const auto* picture = dynamic_cast<const PictureMemoryError*>(&cause)) return picture->what();
    return "not enough memory";
}

}  // namespace tarnhost
