// Picture files for the host's command line: BMP, PNG and binary PGM in,
// 32-bit BMP, PNG and PGM out.  Files come from anywhere, so reading trusts
// nothing in them: every size and offset is checked against the file before
// memory is set aside for it, and every refusal says which file and what is
// wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnhost {

struct Image {            // top row first in memory, whatever the file's orientation
    std::int32_t width = 0, height = 0;
    int channels = 0;     // 1 (grey), 3 (BGR), 4 (BGRA: byte 0 blue, 1 green, 2 red, 3 spare/alpha)
    std::vector<std::uint8_t> pixels;  // width*height*channels, rows packed, no padding
};

// Picks the format by content: "BM" is BMP, the PNG signature PNG, "P5"
// binary PGM.
//   BMP: 40-, 52-, 56-, 108- and 124-byte info headers; BI_RGB with 8
//   (palette), 24 or 32 bits per pixel, and BI_BITFIELDS with 32 bits in the
//   standard 8-8-8 masks; bottom-up and top-down.  8 bits gives 1 channel
//   when the palette is all grey (the entries' grey levels), else 3 channels
//   of palette colours; 24 bits gives 3, 32 bits 4 (byte 3 as stored).
//   PNG: every colour type and bit depth, interlaced or not; 16-bit samples
//   keep their high byte, grey of fewer than 8 bits is scaled up.  Grey gives 1 channel, colour 3;
//   an alpha channel or a transparent colour (tRNS) gives 4, with the alpha
//   in byte 3 (grey with alpha as grey in all three colour bytes).  The
//   declared size is checked before the rest of the file is read, every
//   chunk's CRC before anything is decoded, and the decoder may set aside no
//   more than a picture of the declared size needs.
//   PGM: maxval 1..255, scaled to 0..255; comments in the header.
// Width and height at most 65535, and no more than 2^31 bytes of pixels.
// On failure returns false, leaves *out alone and sets *error (if given).
bool ReadImage(const std::string& path, Image* out, std::string* error);

// 32-bit BI_RGB, bottom-up (what every reader shows the right way up).
// Grey and 3-channel pictures are expanded, with byte 3 set to 255.
bool WriteBmp32(const std::string& path, const Image& img, std::string* error);

// Binary P5, maxval 255; the picture must have one channel.
bool WritePgm(const std::string& path, const Image& img, std::string* error);

// 8 bits per sample: grey, RGB, or RGBA with byte 3 of a 4-channel picture
// as the alpha.  At most 2^30 bytes of rows (what the encoder can take).
bool WritePng(const std::string& path, const Image& img, std::string* error);

// Chooses the writer by the extension, in any case: .png, .bmp (32-bit) or
// .pgm (grey pictures only).
bool WriteImage(const std::string& path, const Image& img, std::string* error);

}  // namespace tarnhost
