// Memory for pictures: the most bytes a picture may take, as a user may
// set it, and what is said when memory runs out.  The messages name the
// picture's size, not its file: the caller knows which file it was.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace tarnhost {

// Running out of memory for a picture: what() says what size ("not enough
// memory for a W x H picture").
class PictureMemoryError : public std::bad_alloc {
public:
    PictureMemoryError(std::int32_t width, std::int32_t height);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The most bytes a picture may take, set once by the program before any
// picture is read (none: no limit but memory's).
void SetPictureByteLimit(std::uint64_t bytes);

// Called before a picture's pixels are set aside: throws
// PictureMemoryError for a picture of more bytes than the limit set, as
// if memory had run out.
void ReservePicture(std::int32_t width, std::int32_t height, std::uint64_t bytes);

// The reason for memory that ran out: a PictureMemoryError's own, else
// "not enough memory".
std::string NotEnoughMemory(const std::bad_alloc& cause);

}  // namespace tarnhost
