// PNG on zlib: zlib inflates and deflates, checks the compressed data's
// Adler-32 and gives the chunks' CRC-32; the code here walks the chunks
// (once, as they come from the file), checks every CRC, undoes and applies
// the row filters, takes interlaced passes apart and expands palettes and
// small samples.  The reader works a row at a time: it holds a 64 KiB
// buffer of the file and one of scan lines (1 MiB, or four of the widest
// lines) that zlib inflates into, undoes each line's filter where it lies
// and puts its pixels straight into the rows its sink gives.  The writer,
// EncodePng, is picfile/png_encoder.h's on one band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picfile/input_file.h"
#include "picfile/pixels.h"
#include "picfile/png_rows.h"
#include "picfile/sink.h"

namespace tarnhost {

// The eight bytes a PNG file starts with.
constexpr std::uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// Whether `bytes` (n of them) start with the signature.
bool HasPngSignature(const std::uint8_t* bytes, std::size_t n);

// Reads the PNG in `file` (the signature already known to be there) into
// `sink`, row by row as the pixel data is inflated, in the order
// picfile/sink.h gives: the real size to Begin once every chunk before the
// pixel data has been read and the data has been seen able to fill the
// picture, the rows, then Done.  Grey is found as 1 channel, colour 3,
// alpha or a transparent colour 4; 8 bits a sample.  What libpng refuses is
// refused, and more, each with its reason in *error; what libpng reads
// past with a warning is read, its warning added to *warnings (if given).
bool ReadPng(const InputFile& file, PictureSink& sink, std::string* error, std::vector<std::string>* warnings);

// The same a band of rows at a time: Open reads every chunk before the
// pixel data (and says the size found, as Begin is told it), ReadRows
// fills rows y0..y1-1 (row y0 at `to`'s first; bands in order, top first,
// each where the last ended), Finish reads the rest of the file.  The file
// is read no further than each band needs; an interlaced picture, whose
// passes reach every row, is read whole into a buffer of its own at the
// first band.  With `whole`, the picture is to be taken in one band and
// the 2^31 bytes of a whole picture apply.  Each fault with its reason, as
// ReadPng gives it; warnings added to *warnings as they are met.  Memory
// that runs out throws std::bad_alloc.
class PngPictureReader {
public:
    PngPictureReader(const InputFile& file, std::vector<std::string>* warnings);
    ~PngPictureReader();
    PngPictureReader(const PngPictureReader&) = delete;
    PngPictureReader& operator=(const PngPictureReader&) = delete;
    bool Open(bool whole, std::string* error);
    const FoundPicture& Found() const;
    bool ReadRows(std::int32_t y0, std::int32_t y1, const RowsToFill& to, std::string* error);
    bool Finish(std::string* error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The row loops the reader runs: the last of those this processor runs.
const PngRowLoops& ChosenPngRowLoops();
// Every set this build has that this processor runs, plain first.
std::vector<const PngRowLoops*> PngRowLoopsOfThisProcessor();

// Encodes rows (byte 0 blue of 3- and 4-channel pixels) as an 8-bit PNG:
// grey, RGB, or RGBA with byte 3 (or, when alpha is given, its byte 0) as
// the alpha.  False with `what` when the stream fails (writes are checked
// by the caller through ferror).  Level 6; a PngEncoder given the rows in
// one Add.
bool EncodePng(std::FILE* out, const PixelRows& rows, const PixelRows* alpha, std::string* what);

}  // namespace tarnhost
