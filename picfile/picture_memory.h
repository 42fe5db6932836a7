// Memory for pictures on the command line: the host's own limit, the
// limit a user may set, and messages that name the file a picture is for.
// Nothing here remembers a picture between calls: every refusal carries
// its file.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace tarnhost {

// Running out of memory for a picture of a named file: what() says which
// file and what size ("FILE: not enough memory for a W x H picture").
class PictureMemoryError : public std::bad_alloc {
public:
    PictureMemoryError(const std::string& file, std::int32_t width, std::int32_t height);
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
void ReservePicture(const std::string& file, std::int32_t width, std::int32_t height, std::uint64_t bytes);

// The message for memory that ran out: a PictureMemoryError's own, else
// "FILE: not enough memory to read it" when a file is named, else "not
// enough memory".
std::string NotEnoughMemory(const std::bad_alloc& cause, const std::string& file = std::string());

}  // namespace tarnhost
