// Memory for pictures on the command line: the host's own limit, the
// limit a user may set, and messages that name the file a picture is for.
// Nothing here remembers a picture between calls: every refusal carries
// its file.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace tarnhost {

// Bytes of a host picture of this size and depth (8, 24 or 32 bits), rows
// of whole 32-bit words: what kHostMaxPictureBytes (host/host.h) bounds.
std::uint64_t HostPictureBytes(std::int32_t width, std::int32_t height, int depth);

// Running out of memory for a picture of a named file: what() says which
// file and what size ("FILE: not enough memory for a W x H picture").
class PictureMemoryError : public std::bad_alloc {
public:
    PictureMemoryError(const std::string& file, std::int32_t width, std::int32_t height);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Called before a picture's pixels are set aside: throws
// PictureMemoryError for a picture of more bytes than
// TARN_HOST_MAX_PICTURE_BYTES allows, when it is set, as if memory had run
// out.
void ReservePicture(const std::string& file, std::int32_t width, std::int32_t height, std::uint64_t bytes);

// The message for memory that ran out: a PictureMemoryError's own, else
// "FILE: not enough memory to read it" when a file is named, else "not
// enough memory".
std::string NotEnoughMemory(const std::bad_alloc& cause, const std::string& file = std::string());

}  // namespace tarnhost
