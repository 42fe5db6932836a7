// The PNG reader and writer of the command line, on zlib: zlib inflates and
// deflates (and checks the compressed data's Adler-32), the code here walks
// the chunks, undoes and applies the row filters, takes interlaced passes
// apart and expands palettes and small samples.  Both work a row at a time:
// the reader keeps two scan lines besides the picture it fills, the writer
// two scan lines besides the rows it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/image_file.h"

namespace tarnhost {

// Decodes a whole PNG file whose chunks have been walked and CRC-checked.
// On failure returns false with `what` saying why ("the compressed pixel
// data fails its Adler-32 check", ...), and leaves *out alone.  `reserve`
// is called with the picture's size before its pixels are set aside.
bool DecodePng(const std::vector<std::uint8_t>& file, Image* out, std::string* what,
               void (*reserve)(std::int32_t width, std::int32_t height, std::uint64_t bytes, const void* context),
               const void* context);

// Encodes rows (byte 0 blue of 3- and 4-channel pixels) as an 8-bit PNG:
// grey, RGB, or RGBA with byte 3 (or, when alpha is given, its byte 0) as
// the alpha.  False with `what` when the stream fails (writes are checked
// by the caller through ferror).
bool EncodePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* what);

}  // namespace tarnhost
