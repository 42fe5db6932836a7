// Picture files: BMP, PNG and binary PGM in, 32-bit BMP, PNG and PGM out.
// Files come from anywhere, so reading trusts nothing in them: every size
// and offset is checked against the file before memory is set aside for
// it, and every refusal says what is wrong (the caller, who knows the
// file's name, says which file).  A file is opened once, and all of it read
// through that one handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picfile/pixels.h"
#include "picfile/sink.h"

namespace tarnhost {

// Picks the format by content: "BM" is BMP, the PNG signature PNG, "P5"
// binary PGM.
//   BMP: 40-, 52-, 56-, 108- and 124-byte info headers; BI_RGB with 8
//   (palette), 24 or 32 bits per pixel, and BI_BITFIELDS with 32 bits in the
//   standard 8-8-8 masks; bottom-up and top-down.  8 bits gives 1 channel
//   when the palette is all grey (the entries' grey levels), else 3 channels
//   of palette colours; 24 bits gives 3, 32 bits 4 (byte 3 as stored).
//   PNG: every colour type and bit depth, interlaced or not, read as libpng
//   reads it (picfile/png.h); 16-bit samples keep their high byte, grey of
//   fewer than 8 bits is scaled up.  Grey gives 1 channel, colour 3; an
//   alpha channel or a transparent colour (tRNS) gives 4, with the alpha in
//   byte 3 (grey with alpha as grey in all three colour bytes).  Every
//   chunk is checked to lie in the file and match its CRC before it is
//   used, every limit is checked on the picture's real size before it is
//   set aside, and only when the file's data could fill it.  Damage is
//   refused with its reason: a critical chunk that fails its CRC, a broken
//   compressed stream, a wrong Adler-32, a colour index past the palette,
//   missing data, chunks out of place or repeated.  What libpng reads past
//   with a warning is read so too: an ancillary chunk that fails its CRC
//   is ignored, and compressed data past the picture's scan lines or after
//   the end of the compressed stream is not used.
//   PGM: maxval 1..65535, scaled to 0..255 (rounded to the nearest); past
//   255 two bytes a sample, the high byte first; comments in the header.
// Width and height at most 65535, and no more than 2^31 bytes of pixels.
// The Image says which format the file was.  On failure returns false,
// leaves *out alone and sets *error (if given) to the reason.  Each thing
// read past is added to *warnings (if given) as its reason, whether or not
// the file is then read.
bool ReadImage(const std::string& path, Image* out, std::string* error,
               std::vector<std::string>* warnings = nullptr);
// The same into a sink: the reader tells it the size found, then fills the
// rows it gives back (see PictureSink).
bool ReadPicture(const std::string& path, PictureSink& sink, std::string* error,
                 std::vector<std::string>* warnings = nullptr);

// A picture file read a band of rows at a time, top first, into rows of
// the caller's (see RowsToFill, picfile/sink.h): for pictures larger than
// the memory given to them, or a program's own limit on a picture.  Open
// reads the headers (every size checked as ReadPicture checks it) and says
// what the file holds; ReadRows fills rows y0..y1-1, row y0 at `to`'s
// first, for bands that follow one another from row 0; Finish, after the
// last band, reads the rest (a PNG's chunks to IEND).  BMP and PGM bands
// are read where they lie (a bottom-up BMP's band at its own place), a
// PNG's as its data inflates; an interlaced PNG, whose every pass reaches
// every row, is read whole into memory at the first band (and so limited
// to 2^31 bytes of pixels).  With `whole` the picture is to be read in one
// band, and the 2^31 bytes of an Image apply as ReadPicture applies them.
// Every failure is false with the reason in *error (without the file's
// name); what is read past is kept as a warning until taken.
class PictureReader {
public:
    PictureReader();
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;
    bool Open(const std::string& path, bool whole, std::string* error);
    const FoundPicture& Found() const;
    bool ReadRows(std::int32_t y0, std::int32_t y1, const RowsToFill& to, std::string* error);
    bool Finish(std::string* error);
    // The warnings met so far, each once.
    std::vector<std::string> TakeWarnings();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The writers, each a whole picture onto an open stream, from where its
// rows lie.
// False with *why when the picture cannot be written so; a write that
// fails stops the writing, and the stream's owner, who flushes and closes
// it, tells why.
//   Bmp32: 32-bit BI_RGB, bottom-up (what every reader shows the right way
//   up); grey and 3-channel rows are expanded, with byte 3 set to 255.
//   Pgm: binary P5, maxval 255; the rows must have one channel.
//   Png: 8 bits per sample: grey, RGB, or RGBA with byte 3 of 4-channel
//   rows (or byte 0 of `alpha`'s, of the same size) as the alpha.
bool WriteBmp32(std::FILE* out, const PixelRows& rows, std::string* why);
bool WritePgm(std::FILE* out, const PixelRows& rows, std::string* why);
bool WritePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* why);

// The writers a band of rows at a time, for pictures that are never whole
// in memory: Begin with the whole picture's size and its rows' channels,
// then each band in order, top first (rows of that width and channels,
// and the alpha's rows beside them where the writer takes one), then
// Finish.  False with *why for what cannot be written so (a band that does
// not fit, a Finish before the last row); writes that fail are the
// stream's owner's to find, as above.  The stream must be a file that can
// seek: a bottom-up BMP's bands go each to its own place.  PNG goes
// through PngEncoder (picfile/png_encoder.h) as the bands come, but for an
// opaque picture, whose colour type waits for a pixel that is not grey:
// until one comes its rows are kept, a byte a pixel.
class BandWriter {
public:
    virtual ~BandWriter() = default;
    virtual bool Begin(std::FILE* out, std::int32_t width, std::int32_t height, int channels, std::string* why) = 0;
    virtual bool Add(std::FILE* out, const PixelRows& band, const PixelRows* alpha, std::string* why) = 0;
    virtual bool Finish(std::FILE* out, std::string* why) = 0;
};

// What a PNG's pixels are: as the rows' channels have it (grey, RGB, RGBA
// with byte 3), opaque (the colour bytes only, as grey when every pixel of
// the picture is grey), or RGBA with the alpha's byte 0 as the alpha.
enum class PngColours { kAsGiven, kOpaque, kWithAlpha };

std::unique_ptr<BandWriter> NewBmp32Writer();
std::unique_ptr<BandWriter> NewPgmWriter();
std::unique_ptr<BandWriter> NewPngWriter(PngColours colours);

// The writer an output name asks for by its extension, in any case: .png,
// .bmp (32-bit) or .pgm (grey pictures only); null for another name.
using PictureWriter = bool (*)(std::FILE* out, const PixelRows& rows, std::string* why);
PictureWriter WriterForName(const std::string& path);

}  // namespace tarnhost
