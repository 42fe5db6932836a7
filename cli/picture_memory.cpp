/*
 * Sizes pictures and refuses those over a set limit by throwing a kind of bad_alloc, so that one
 * handler covers the limit and real exhaustion alike.
 */
#include "cli/picture_memory.h"

#include <cstdlib>

#include "cli/options.h"

namespace tarnhost {

std::uint64_t HostPictureBytes(std::int32_t width, std::int32_t height, int depth) {
    // Row bits rounded up to 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, 12 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(depth) + 31) / 32 * 4;
    return stride * static_cast<std::uint64_t>(height);
}

PictureMemoryError::PictureMemoryError(const std::string& file, std::int32_t width, std::int32_t height)
    : message_(file + ": not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
               " picture") {}

void ReservePicture(const std::string& file, std::int32_t width, std::int32_t height, std::uint64_t bytes) {
    // Read once, at the first call; unset or unparsable text gives -1, which means no limit.
    static const long long limit = [] {
        const char* text = std::getenv("TARN_HOST_MAX_PICTURE_BYTES");
        long long v = 0;
        return text && ParseInt(text, 0, INT64_MAX, &v) ? v : -1;
    }();
    if (limit >= 0 && bytes > static_cast<std::uint64_t>(limit)) throw PictureMemoryError(file, width, height);
}

std::string NotEnoughMemory(const std::bad_alloc& cause, const std::string& file) {
    if (const auto* picture = dynamic_cast<const PictureMemoryError*>(&cause)) return picture->what();
    return file.empty() ? std::string("not enough memory") : file + ": not enough memory to read it";
}

}  // namespace tarnhost
